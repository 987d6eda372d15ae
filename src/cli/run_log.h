// The run log of --log FILE: time-stamped lines for every step of the run,
// and the protocol layers' diagnostic sink.
#pragma once

#include <string>

// Creates (or empties) the log file. Returns false with a reason when it does
// not open.
bool OpenRunLog(const std::string& path, std::string* error);
void CloseRunLog();
bool RunLogIsOpen();
// One line, time stamp first; printf-style. No-op when no log is open.
void RunLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sink for ProtocolLog: the level goes in front of the line.
void RunLogProtocol(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
