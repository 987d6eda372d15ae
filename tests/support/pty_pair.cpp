/*
 * Opens a pseudo-terminal pair in raw, non-blocking mode: the code under test opens the slave path
 * as its serial port, while the test plays the device on the master side. Every Peer method reads
 * or writes the master fd, polling against a deadline instead of blocking. After PeerHangUp the
 * master is gone, and its fd is -1.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "link/serial_port.h"

using namespace stbflash;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, never negative, in the form poll takes.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// cfmakeraw turns off echo and line editing, so bytes pass through unchanged.
bool MakeRaw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

PtyPair::PtyPair() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return;
  }
  int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // If any step fails, both fds are closed and the members are left unset.
  if (slave < 0 || !MakeRaw(slave) || !MakeRaw(master)) {
    if (slave >= 0) close(slave);
    close(master);
    return;
  }
  m_master = master;
  m_slave = slave;
  m_path = name;
}

PtyPair::~PtyPair() {
  if (m_slave >= 0) close(m_slave);
  if (m_master >= 0) close(m_master);
}

// Setting -1 stops the destructor from closing the fd a second time.
void PtyPair::PeerHangUp() {
  if (m_master >= 0) close(m_master);
  m_master = -1;
}

// Makes the slave path the preferred port and returns the number PortNumberOf gives for it.
int PtyPair::UseAsPort() const {
  SetPreferredPort(m_path);
  return PortNumberOf(m_path);
}

// Loops over partial writes; the deadline is checked only after a write makes no progress, so a
// send that completes at once succeeds even with a zero timeout.
bool PtyPair::PeerSend(const void* data, std::size_t count, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = write(m_master, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // EAGAIN and EINTR mean retry after waiting for POLLOUT; any other error ends the send.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    pollfd p{m_master, POLLOUT, 0};
    poll(&p, 1, MsLeft(deadline));
  }
  return true;
}

bool PtyPair::PeerSend(const std::vector<std::uint8_t>& bytes, int timeoutMs) {
  return PeerSend(bytes.data(), bytes.size(), timeoutMs);
}

bool PtyPair::PeerSendText(const std::string& text, int timeoutMs) {
  return PeerSend(text.data(), text.size(), timeoutMs);
}

// On timeout it returns false and leaves the bytes received so far in `out`.
bool PtyPair::PeerReceive(std::size_t count, std::vector<std::uint8_t>& out, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  out.clear();
  while (out.size() < count) {
    std::uint8_t chunk[4096];
    std::size_t want = std::min(sizeof chunk, count - out.size());
    ssize_t n = read(m_master, chunk, want);
    if (n > 0) {
      out.insert(out.end(), chunk, chunk + n);
      continue;
    }
    // EIO is tolerated like EAGAIN.
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return false;
    if (Clock::now() >= deadline) return false;
    pollfd p{m_master, POLLIN, 0};
    // EIO/POLLHUP while the host has the device closed: look again shortly.
    if (poll(&p, 1, std::min(MsLeft(deadline), 10)) > 0 && (p.revents & POLLIN) == 0) usleep(1000);
  }
  return true;
}

// Waits up to timeoutMs for one byte, then makes a single non-blocking read of up to max - 1 more,
// returning only what is already queued; empty on timeout.
std::vector<std::uint8_t> PtyPair::PeerReceiveSome(std::size_t max, int timeoutMs) {
  std::vector<std::uint8_t> out;
  if (!PeerReceive(1, out, timeoutMs)) return out;
  std::vector<std::uint8_t> more(max > 1 ? max - 1 : 0);
  const ssize_t n = more.empty() ? 0 : read(m_master, more.data(), more.size());
  if (n > 0) out.insert(out.end(), more.begin(), more.begin() + n);
  return out;
}

// Reads until quietMs pass without data or maxMs pass in all; each byte received restarts the
// quiet window.
std::vector<std::uint8_t> PtyPair::PeerDrain(int quietMs, int maxMs) {
  auto end = Clock::now() + std::chrono::milliseconds(maxMs);
  std::vector<std::uint8_t> out;
  auto quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
  while (Clock::now() < end && Clock::now() < quietUntil) {
    std::uint8_t chunk[4096];
    ssize_t n = read(m_master, chunk, sizeof chunk);
    if (n > 0) {
      out.insert(out.end(), chunk, chunk + n);
      quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
      continue;
    }
    pollfd p{m_master, POLLIN, 0};
    // Waits at least 1 ms; a wakeup without POLLIN sleeps 1 ms so a hangup does not spin.
    if (poll(&p, 1, std::max(1, std::min(MsLeft(quietUntil), MsLeft(end)))) > 0 && (p.revents & POLLIN) == 0) {
      usleep(1000);
    }
  }
  return out;
}
