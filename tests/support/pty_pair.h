// A pseudo-terminal pair for tests: the host side opens DevicePath() through
// the port table like any serial device; the test plays the box on the other
// side (the master) with the Peer* calls, usually from a peer thread.
//
// The box side keeps one raw descriptor of the device open for its whole
// life, so the host may close and reopen the device without the master
// seeing hang-up. Bytes reach the other side asynchronously: every read here
// waits up to a deadline, never peeks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return m_master >= 0 && m_slave >= 0; }
  // The device path the host opens (/dev/pts/N).
  const std::string& DevicePath() const { return m_path; }
  // Puts the device first in the port table and returns its port number.
  int UseAsPort() const;

  // The box's side of the line (non-blocking), for callers that poll it.
  int PeerFd() const { return m_master; }
  // A descriptor of the device itself, for reading back its line settings.
  int DeviceFd() const { return m_slave; }

  // Sends all bytes to the host within timeoutMs; false if they did not fit.
  bool PeerSend(const void* data, std::size_t count, int timeoutMs = 2000);
  bool PeerSend(const std::vector<std::uint8_t>& bytes, int timeoutMs = 2000);
  bool PeerSendText(const std::string& text, int timeoutMs = 2000);
  // Reads exactly `count` bytes from the host within timeoutMs. On time out
  // returns false and leaves what did arrive in `out`.
  bool PeerReceive(std::size_t count, std::vector<std::uint8_t>& out, int timeoutMs = 2000);
  // Whatever the host has sent, up to `max` bytes, waiting up to timeoutMs
  // for the first one (empty when nothing came).
  std::vector<std::uint8_t> PeerReceiveSome(std::size_t max, int timeoutMs);
  // The box side goes away, as a pulled adapter does: the master closes and
  // the host's side of the line reports hang-up.
  void PeerHangUp();
  // Everything the host sends until the line has been quiet for quietMs (or
  // maxMs have passed).
  std::vector<std::uint8_t> PeerDrain(int quietMs = 50, int maxMs = 2000);

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
};

// Polls `condition` every millisecond until it holds or timeoutMs pass.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 2000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
