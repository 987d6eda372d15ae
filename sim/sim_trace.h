// The --trace file: one line per thing the box saw or did, flushed per line.
//
// Line format: "<seconds since start, 6 decimals> <area> <event> key=value ..."
// Tests should match on the text after the first blank (see sim/README.md
// for every line the simulator writes).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

namespace stbsim {

class SimTrace {
 public:
  SimTrace();
  ~SimTrace();
  SimTrace(const SimTrace&) = delete;
  SimTrace& operator=(const SimTrace&) = delete;

  // An empty path leaves the trace off. The file is truncated.
  bool Open(const std::string& path, std::string& error);
  bool Enabled() const { return m_file != nullptr; }
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::FILE* m_file = nullptr;
  std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_start;
};

// Lower-case hex without separators; past `limit` bytes the rest is given as
// "...(+N)".
std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t limit = 256);
// Text in double quotes with \r, \n, \\, \" and \xNN escapes.
std::string QuoteText(std::span<const std::uint8_t> bytes, std::size_t limit = 256);

}  // namespace stbsim
