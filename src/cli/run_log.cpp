#include "cli/run_log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

namespace {

std::mutex g_logMutex;
std::FILE* g_logFile = nullptr;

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

// Writes one line; the protocol layers' texts end in "\r\n", which the log
// does not repeat.
void WriteLine(std::string_view prefix, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  std::string stamp = TimeStamp();
  std::lock_guard lock(g_logMutex);
  if (g_logFile == nullptr) return;
  std::fprintf(g_logFile, "%s %.*s%.*s\n", stamp.c_str(), static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(n), text);
  std::fflush(g_logFile);
}

}  // namespace

bool OpenRunLog(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    if (error) *error = "cannot write log file '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::lock_guard lock(g_logMutex);
  if (g_logFile) std::fclose(g_logFile);
  g_logFile = file;
  return true;
}

void CloseRunLog() {
  std::lock_guard lock(g_logMutex);
  if (g_logFile) std::fclose(g_logFile);
  g_logFile = nullptr;
}

bool RunLogIsOpen() {
  std::lock_guard lock(g_logMutex);
  return g_logFile != nullptr;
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
