/*
 * Opens a tty device without blocking, in raw mode, and builds deadline-bound writes and reads on
 * that descriptor with poll. Open closes any earlier descriptor, opens the device and then calls
 * Configure. If either step fails, Error() holds the cause and the line is left closed. Every
 * transfer uses m_fd, so Open must succeed before Write, Read, ReadSome, ReadUntilQuiet or Purge.
 */
#include "raw_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Maps a bit rate to its termios constant; any rate not listed, such as 14400, yields B0, which
// Configure hands to cfsetspeed as it stands.
speed_t SpeedOf(unsigned baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;
  }
}

}  // namespace

RawLine::RawLine(const std::string& path, unsigned baud, int stopBits) { Open(path, baud, stopBits); }

RawLine::~RawLine() { Close(); }

bool RawLine::Open(const std::string& path, unsigned baud, int stopBits) {
  // Closing first lets a reopen release the previous descriptor. O_NONBLOCK keeps read and write
  // from blocking, so every wait is a poll with a timeout.
  Close();
  m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) {
    m_error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!Configure(baud, stopBits)) {
    // A line that opened but could not be configured is closed, so Ok() reports false while
    // m_error keeps the tcgetattr or tcsetattr cause.
    Close();
    return false;
  }
  return true;
}

bool RawLine::Configure(unsigned baud, int stopBits) {
  termios t;
  if (tcgetattr(m_fd, &t) != 0) {
    m_error = std::string("tcgetattr: ") + std::strerror(errno);
    return false;
  }
  cfmakeraw(&t);
  // CLOCAL ignores the modem lines and CREAD enables the receiver; parity and hardware flow
  // control are always cleared.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(PARENB | CRTSCTS);
  if (stopBits == 2) {
    t.c_cflag |= CSTOPB;
  } else {
    t.c_cflag &= ~CSTOPB;
  }
  // Both cfsetspeed and tcsetattr failures are reported under the tcsetattr text.
  if (cfsetspeed(&t, SpeedOf(baud)) != 0 || tcsetattr(m_fd, TCSANOW, &t) != 0) {
    m_error = std::string("tcsetattr: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void RawLine::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool RawLine::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A zero-byte write, EAGAIN or EINTR falls through to wait up to 5000 ms for room; a poll
    // timeout or error fails the whole write.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{m_fd, POLLOUT, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
  }
  return true;
}

bool RawLine::Write(const std::string& text) {
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool RawLine::Read(std::vector<std::uint8_t>& out, std::size_t count, int timeoutMs) {
  out.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A poll timeout or error only loops back, so the deadline check above decides when to give
    // up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    std::uint8_t buffer[4096];
    // Caps the read at what is still missing and at the buffer: for a count of 5000, the reads ask
    // for 4096 and then 904.
    const std::size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
    const ssize_t n = read(m_fd, buffer, want);
    if (n > 0) out.insert(out.end(), buffer, buffer + n);
  }
  return true;
}

std::vector<std::uint8_t> RawLine::Read(std::size_t count, int timeoutMs) {
  std::vector<std::uint8_t> out;
  Read(out, count, timeoutMs);
  return out;
}

std::vector<std::uint8_t> RawLine::ReadSome(std::size_t max, int timeoutMs) {
  std::vector<std::uint8_t> out(max);
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return {};
  // Does a single read, so it returns only what is queued at that moment, up to max.
  const ssize_t n = read(m_fd, out.data(), max);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::vector<std::uint8_t> RawLine::ReadUntilQuiet(int quietMs, std::size_t max) {
  std::vector<std::uint8_t> out;
  // max is checked before each read of up to 4096 bytes, so the result can pass max by less than
  // one buffer.
  while (out.size() < max) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    std::uint8_t buffer[4096];
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

void RawLine::Purge() { tcflush(m_fd, TCIOFLUSH); }
