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
#include <map>
#include <mutex>
#include <string_view>

#include "base/regular_file.h"
#include "session/shared_state.h"

namespace {

struct LogFile {
  std::FILE* file = nullptr;
  std::string path;
  // Set when a write fails; from then on nothing more is written, and the
  // failure waits to be told once.
  bool failed = false;
  std::string failure;
};

// The open logs by the run they belong to (its session). One mutex for all:
// a line is short, and it keeps the map and each file consistent.
std::mutex g_logMutex;
std::map<const RunSession*, LogFile> g_logs;

LogFile* CurrentLogLocked() {
  auto it = g_logs.find(&Session());
  return it == g_logs.end() ? nullptr : &it->second;
}

// "2024-05-01 13:45:07.123"
std::string TimeStamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[48];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buffer + n, sizeof buffer - n, ".%03d", static_cast<int>(millis));
  return buffer;
}

// Writes one line. The protocol layers' texts carry line ends of their own
// ("\r\n->Error:..."); a log line keeps its text on one line.
void WriteLine(std::string_view prefix, const char* format, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string_view raw(buffer);
  std::size_t first = raw.find_first_not_of("\r\n");
  std::size_t last = raw.find_last_not_of("\r\n");
  std::string text = first == std::string_view::npos ? std::string() : std::string(raw.substr(first, last - first + 1));
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::string stamp = TimeStamp();
  std::lock_guard lock(g_logMutex);
  LogFile* log = CurrentLogLocked();
  if (log == nullptr || log->file == nullptr || log->failed) return;
  errno = 0;
  const bool written = std::fprintf(log->file, "%s %.*s%s\n", stamp.c_str(), static_cast<int>(prefix.size()),
                                    prefix.data(), text.c_str()) >= 0 &&
                       std::fflush(log->file) == 0;
  if (!written) {
    // A full disk or a size limit: say so rather than leave a log that
    // silently stops.
    log->failed = true;
    log->failure = "cannot write log file '" + log->path + "' (" + std::strerror(errno != 0 ? errno : EIO) +
                   "); the log ends here, the run goes on";
  }
}

}  // namespace

std::string PortLogPath(const std::string& file, const std::string& device) {
  // Under /dev the whole relative path names the port (pts/3 is "pts3");
  // elsewhere (a link to a port) the file name does.
  std::string name =
      device.rfind("/dev/", 0) == 0 ? device.substr(5) : std::filesystem::path(device).filename().string();
  std::erase(name, '/');
  if (name.empty()) name = "port";
  const std::filesystem::path path(file);
  return (path.parent_path() / (path.stem().string() + "." + name + path.extension().string())).string();
}

bool OpenRunLog(const std::string& path, std::string* error) {
  std::string why;
  const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, nullptr, &why);
  std::FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) {
      why = std::strerror(errno);
      close(fd);
    }
    if (error) *error = "cannot write log file '" + path + "': " + why;
    return false;
  }
  std::lock_guard lock(g_logMutex);
  LogFile& log = g_logs[&Session()];
  if (log.file) std::fclose(log.file);
  log = LogFile{file, path, false, {}};
  return true;
}

std::string TakeRunLogFailure() {
  std::lock_guard lock(g_logMutex);
  std::string failure;
  if (LogFile* log = CurrentLogLocked()) failure.swap(log->failure);
  return failure;
}

std::string CloseRunLog() {
  std::lock_guard lock(g_logMutex);
  auto it = g_logs.find(&Session());
  if (it == g_logs.end()) return {};
  if (it->second.file) std::fclose(it->second.file);
  std::string failure = std::move(it->second.failure);
  g_logs.erase(it);
  return failure;
}

bool RunLogIsOpen() {
  std::lock_guard lock(g_logMutex);
  LogFile* log = CurrentLogLocked();
  return log != nullptr && log->file != nullptr;
}

void RunLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine("", format, args);
  va_end(args);
}

void RunLogProtocol(int level, const char* format, ...) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "protocol[%d] ", level);
  va_list args;
  va_start(args, format);
  WriteLine(prefix, format, args);
  va_end(args);
}
