// The run log of --log FILE: time-stamped lines for every step of the run,
// and the protocol layers' diagnostic sink.
//
// Each run has a log of its own: every function here works on the log of the
// run the calling thread works for (the run's threads, or a front end's
// thread inside a RunScope), so several runs of one command write to their
// own files.
#pragma once

#include <string>

// The log file of the run on `device` when one command runs several ports:
// the port's name goes before FILE's extension ("run.log" and
// "/dev/ttyUSB0" give "run.ttyUSB0.log", "/dev/pts/3" gives "run.pts3.log").
std::string PortLogPath(const std::string& file, const std::string& device);

// Creates (or empties) the log file. Returns false with a reason when it does
// not open or is not a regular file (a FIFO is refused, not waited on).
bool OpenRunLog(const std::string& path, std::string* error);
// The first failed write (a full disk, for example) stops the log; this
// returns its description once, and empty text otherwise.
std::string TakeRunLogFailure();
// Closes the log; returns the failure not yet told, if any.
std::string CloseRunLog();
bool RunLogIsOpen();
// One line, time stamp first; printf-style. No-op when no log is open.
void RunLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sink for ProtocolLog: the level goes in front of the line.
void RunLogProtocol(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
