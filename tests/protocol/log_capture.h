// A protocol log sink that keeps every line, installed on a channel for the
// life of the object.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/protocol_state.h"

using namespace stbflash;

struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
 public:
  explicit LogCapture(ProtocolChannel& channel) : m_channel(channel) {
    m_channel.ProtocolLog = [this](int level, std::string_view line) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({level, std::string(line)});
    };
  }
  ~LogCapture() { m_channel.ProtocolLog = nullptr; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  ProtocolChannel& m_channel;
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};
