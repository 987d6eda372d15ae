// The box's end of the serial line: a pseudo-terminal whose slave the host
// opens through a symlink.
//
// - The slave is opened raw at once and one descriptor stays open for the
//   simulator's whole life, so the host's close never hangs up the master.
// - The master runs in packet mode, so a purge of the host's output queue
//   (which on a pty throws away what the box has not read yet) is seen as an
//   event in the input stream: the engine drops a frame or packet that lost
//   its tail to it.
// - With pacing on, each byte takes its character time on the line in both
//   directions (absolute deadlines, so wake-up jitter does not add up).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "sim/line_settings.h"

namespace stbsim {

class SimLine {
 public:
  using Clock = std::chrono::steady_clock;

  SimLine() = default;
  ~SimLine();
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  // Opens the pty and points `linkPath` at its slave (an existing symlink
  // there is replaced; any other file is refused).
  bool Open(const std::string& linkPath, std::string& error);
  // Removes the symlink (if it still points at our slave) and closes.
  void Close();
  const std::string& SlavePath() const { return m_slavePath; }

  // Safe from a signal handler and from another thread.
  void RequestStop();
  bool StopRequested() const { return m_stop.load(); }

  // baud 0 takes the host's rate from the line.
  void SetPacing(bool pace, std::uint32_t baud, int parityBits);
  // Nanoseconds per character now (0 when not pacing).
  std::int64_t CharacterNs() const;

  enum class Got { kByte, kTimeout, kPurge, kStop };
  // The next input: a byte (with the time it finished arriving), a purge of
  // the host's output, the deadline passing, or a stop request.
  Got Next(std::uint8_t& byte, Clock::time_point& arrival, Clock::time_point deadline);
  // Forgets everything received so far (a reset of the box).
  std::size_t DiscardInput();
  // Sends the bytes; false when stopped or when the host has not read for
  // kStallMs.
  bool Write(std::span<const std::uint8_t> bytes);
  // Waits until the host has read everything the box sent.
  bool WaitHostRead(int timeoutMs);
  LineSettings Settings() const;
  // Sleeps until `when` (an absolute deadline, so wake-up jitter never adds
  // up over a run of sleeps); a stop request ends a sleep a signal broke.
  void SleepUntil(Clock::time_point when) const;
  // How many times the host discarded its input queue.
  std::uint32_t HostInputPurges() const { return m_hostInputPurges; }

  static constexpr int kStallMs = 5000;
  // Paced writes hand over at least this many bytes at once to begin with
  // (a packet's magic is 4 bytes).
  static constexpr std::size_t kFirstGroup = 4;

 private:
  struct Item {
    bool purge = false;
    std::uint8_t byte = 0;
    Clock::time_point arrival;
  };
  // Reads what the master holds; waits up to `timeoutMs` (-1 forever) for
  // something. False on a stop request.
  bool Pump(int timeoutMs);
  void TakeChunk(const std::uint8_t* data, std::size_t count);

  int m_master = -1;
  int m_slave = -1;
  int m_wake[2] = {-1, -1};
  std::string m_slavePath;
  std::string m_linkPath;
  std::atomic<bool> m_stop{false};
  std::deque<Item> m_input;
  bool m_pace = false;
  std::uint32_t m_baud = 0;
  int m_parityBits = 1;
  Clock::time_point m_rxFree{};
  Clock::time_point m_txFree{};
  std::uint32_t m_hostInputPurges = 0;
};

}  // namespace stbsim
