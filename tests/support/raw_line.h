// RawLine: a minimal host end of a serial line for tests that must not lean
// on the host's own serial layer (the simulator's tests, the pace benchmark).
// Opens a tty raw at a bit rate and stop-bit count (no parity: a pty drops
// it anyway); every read waits up to a deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class RawLine {
 public:
  RawLine() = default;
  // Opens `path` raw with the given rate (a standard Bxxx rate) and stop bits.
  RawLine(const std::string& path, unsigned baud, int stopBits);
  ~RawLine();
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;

  bool Open(const std::string& path, unsigned baud, int stopBits);
  bool Ok() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  const std::string& Error() const { return m_error; }
  // Changes rate and stop bits on the open line.
  bool Configure(unsigned baud, int stopBits);
  void Close();

  bool Write(std::span<const std::uint8_t> bytes);
  bool Write(const std::string& text);
  // Exactly `count` bytes within timeoutMs (what came is in `out` either way).
  bool Read(std::vector<std::uint8_t>& out, std::size_t count, int timeoutMs);
  std::vector<std::uint8_t> Read(std::size_t count, int timeoutMs);
  // Whatever is there, waiting up to timeoutMs for the first byte.
  std::vector<std::uint8_t> ReadSome(std::size_t max, int timeoutMs);
  // Everything that arrives until `quietMs` pass without a byte.
  std::vector<std::uint8_t> ReadUntilQuiet(int quietMs, std::size_t max = 1 << 20);
  // Discards both queues.
  void Purge();

 private:
  int m_fd = -1;
  std::string m_error;
};
