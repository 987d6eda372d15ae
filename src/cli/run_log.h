// The run log of --log FILE: time-stamped lines for every step of the run,
// and the protocol layers' diagnostic sink.
#pragma once

#include <string>

// Creates (or empties) the log file. Returns false with a reason when it does
// not open or is not a regular file (a FIFO is refused, not waited on).
bool OpenRunLog(const std::string& path, std::string* error);
// The first failed write (a full disk, for example) stops the log; this
// returns its description once, and empty text otherwise.
std::string TakeRunLogFailure();
void CloseRunLog();
bool RunLogIsOpen();
// One line, time stamp first; printf-style. No-op when no log is open.
void RunLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sink for ProtocolLog: the level goes in front of the line.
void RunLogProtocol(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
