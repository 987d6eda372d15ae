/*
 * Writes the time-stamped run log: Open creates or empties a regular file, and Line, Write and
 * Protocol all end in WriteText, which flattens the text to one line, stamps it and appends it
 * under the mutex. The first failed write stops the log and keeps a failure text, which
 * TakeFailure or Close hands out once. PortLogPath derives one log name per port when a command
 * runs several ports.
 */
#include "cli/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/regular_file.h"

namespace stbflash {

namespace {

// "2024-05-01 13:45:07.123"
std::string TimeStamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  // Milliseconds within the current second, appended after the strftime part as ".123".
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[48];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buffer + n, sizeof buffer - n, ".%03d", static_cast<int>(millis));
  return buffer;
}

}  // namespace

std::string PortLogPath(const std::string& file, const std::string& device) {
  // Under /dev the whole relative path names the port (pts/3 is "pts3");
  // elsewhere (a link to a port) the file name does.
  std::string name =
      device.rfind("/dev/", 0) == 0 ? device.substr(5) : std::filesystem::path(device).filename().string();
  // Slashes are dropped so the port name stays one path component; an empty result falls back to
  // "port".
  std::erase(name, '/');
  if (name.empty()) name = "port";
  const std::filesystem::path path(file);
  // The name goes between stem and extension: "logs/run.log" with "/dev/ttyUSB0" gives
  // "logs/run.ttyUSB0.log", and a FILE without an extension just gets ".ttyUSB0" appended.
  return (path.parent_path() / (path.stem().string() + "." + name + path.extension().string())).string();
}

RunLogFile::~RunLogFile() { Close(); }

bool RunLogFile::Open(const std::string& path, std::string* error) {
  std::string why;
  const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, nullptr, &why);
  std::FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  // When fdopen fails, the descriptor is still open, so it is closed here and its errno becomes
  // the reason.
  if (file == nullptr) {
    if (fd >= 0) {
      why = std::strerror(errno);
      close(fd);
    }
    if (error) *error = "cannot write log file '" + path + "': " + why;
    return false;
  }
  std::lock_guard lock(m_mutex);
  // Reopening replaces any earlier file and clears a previous failure, so the new log starts out
  // writable.
  if (m_file) std::fclose(m_file);
  m_file = file;
  m_path = path;
  m_failed = false;
  m_failure.clear();
  return true;
}

std::string RunLogFile::TakeFailure() {
  std::lock_guard lock(m_mutex);
  std::string failure;
  failure.swap(m_failure);
  return failure;
}

std::string RunLogFile::Close() {
  std::lock_guard lock(m_mutex);
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  std::string failure;
  failure.swap(m_failure);
  return failure;
}

void RunLogFile::Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write("", format, args);
  va_end(args);
}

// The protocol layers' texts carry line ends of their own
// ("\r\n->Error:..."); a log line keeps its text on one line.
void RunLogFile::Write(std::string_view prefix, const char* format, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  WriteText(prefix, buffer);
}

void RunLogFile::WriteText(std::string_view prefix, std::string_view raw) {
  std::size_t first = raw.find_first_not_of("\r\n");
  std::size_t last = raw.find_last_not_of("\r\n");
  // Leading and trailing line ends are cut and inner ones become spaces: "\r\n->Error:x\r\n" is
  // logged as "->Error:x".
  std::string text = first == std::string_view::npos ? std::string() : std::string(raw.substr(first, last - first + 1));
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::string stamp = TimeStamp();
  std::lock_guard lock(m_mutex);
  if (m_file == nullptr || m_failed) return;
  // errno is cleared first so the failing call's own errno can be reported; when none was set, EIO
  // is reported instead.
  errno = 0;
  const bool written = std::fprintf(m_file, "%s %.*s%s\n", stamp.c_str(), static_cast<int>(prefix.size()),
                                    prefix.data(), text.c_str()) >= 0 &&
                       std::fflush(m_file) == 0;
  if (!written) {
    // A full disk or a size limit: say so rather than leave a log that
    // silently stops.
    m_failed = true;
    m_failure = "cannot write log file '" + m_path + "' (" + std::strerror(errno != 0 ? errno : EIO) +
                "); the log ends here, the run goes on";
  }
}

void RunLogFile::Protocol(int level, std::string_view line) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "protocol[%d] ", level);
  WriteText(prefix, line);
}

}  // namespace stbflash
