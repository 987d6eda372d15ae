// The run log of --log FILE: time-stamped lines for every step of the run,
// and the protocol layers' diagnostic sink.
//
// Each run of a command has a RunLogFile of its own, which its front end and
// its reporter write to directly, and which the run's protocol sink
// (BoxRun::SetProtocolLog) writes to through Protocol.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace stbflash {

// The log file of the run on `device` when one command runs several ports:
// the port's name goes before FILE's extension ("run.log" and
// "/dev/ttyUSB0" give "run.ttyUSB0.log", "/dev/pts/3" gives "run.pts3.log").
std::string PortLogPath(const std::string& file, const std::string& device);

class RunLogFile {
 public:
  RunLogFile() = default;
  ~RunLogFile();
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  // Creates (or empties) the log file. Returns false with a reason when it
  // does not open or is not a regular file (a FIFO is refused, not waited
  // on).
  bool Open(const std::string& path, std::string* error);
  // The first failed write (a full disk, for example) stops the log; this
  // returns its description once, and empty text otherwise.
  std::string TakeFailure();
  // Closes the log; returns the failure not yet told, if any.
  std::string Close();
  // One line, time stamp first; printf-style. No-op when the log is not
  // open. Thread-safe.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same after `prefix`, with the arguments as a va_list.
  void Write(std::string_view prefix, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  // The same with the text made already.
  void WriteText(std::string_view prefix, std::string_view raw);
  // A line of the protocol layers: the level goes in front of it.
  void Protocol(int level, std::string_view line);

 private:
  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
  std::string m_path;
  // Set when a write fails; from then on nothing more is written, and the
  // failure waits to be told once.
  bool m_failed = false;
  std::string m_failure;
};

}  // namespace stbflash
