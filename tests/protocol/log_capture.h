// Installs a protocol log sink that keeps every line, for the life of the
// object.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "protocol/protocol_state.h"

struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    ProtocolState().ProtocolLog = &Sink;
  }
  ~LogCapture() { ProtocolState().ProtocolLog = nullptr; }
  const std::vector<LogLine>& lines() const { return Lines(); }

 private:
  static std::vector<LogLine>& Lines() {
    static std::vector<LogLine> lines;
    return lines;
  }
  static void Sink(int level, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    Lines().push_back({level, buffer});
  }
};
