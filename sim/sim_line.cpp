/*
 * Makes the master side of a pseudo-terminal behave as a serial line for the simulated box. Open
 * creates the pty, puts the slave in raw mode and the master in packet mode, and publishes the
 * slave under a symlink. Pump reads the master and stamps each byte with an arrival time, spaced
 * one character time apart when pacing is on. It also queues a purge marker when the host flushes
 * its output. Next hands the queued items out one by one against a deadline, and Write paces the
 * box's output the same way. A self-pipe lets RequestStop wake any wait.
 */
#include "sim/sim_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace stbsim {
namespace {

// Splits nanoseconds since the clock's epoch into seconds and remainder, e.g. 2500000000 ns gives
// 2 s and 500000000 ns.
timespec ToTimespec(SimLine::Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

}  // namespace

SimLine::~SimLine() { Close(); }

bool SimLine::Open(const std::string& linkPath, std::string& error) {
  auto fail = [&](const std::string& what) {
    error = what + ": " + std::strerror(errno);
    Close();
    return false;
  };
  // Each fail path calls Close, which releases whatever was opened so far.
  if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail("pipe");
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0) return fail("posix_openpt");
  if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) return fail("grantpt/unlockpt");
  char name[PATH_MAX];
  if (ptsname_r(m_master, name, sizeof name) != 0) return fail("ptsname");
  m_slavePath = name;
  m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slave < 0) return fail("open " + m_slavePath);
  termios t;
  if (tcgetattr(m_slave, &t) != 0) return fail("tcgetattr");
  // Raw mode passes every byte unchanged: no echo, no line editing and no character translation on
  // the host's side.
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(m_slave, TCSANOW, &t) != 0) return fail("tcsetattr");
  int one = 1;
  // In packet mode each read of the master starts with a status byte, which is how Pump learns of
  // the host's flushes.
  if (ioctl(m_master, TIOCPKT, &one) != 0) return fail("TIOCPKT");
  // The master is nonblocking, so Pump and DiscardInput can read until the queue is empty.
  if (fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0) return fail("fcntl");

  struct stat st;
  // Only a symlink, or nothing at all, may stand at the link path; a real file there is refused
  // rather than replaced.
  if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    errno = EEXIST;
    return fail("--link " + linkPath + " exists and is not a symlink");
  }
  // Replace an old link in one step, so a host never sees the path missing.
  const std::string temp = linkPath + ".new" + std::to_string(getpid());
  unlink(temp.c_str());
  if (symlink(m_slavePath.c_str(), temp.c_str()) != 0) return fail("symlink " + temp);
  if (rename(temp.c_str(), linkPath.c_str()) != 0) {
    unlink(temp.c_str());
    return fail("rename to " + linkPath);
  }
  m_linkPath = linkPath;
  m_rxFree = m_txFree = Clock::now();
  return true;
}

void SimLine::Close() {
  if (!m_linkPath.empty()) {
    char target[PATH_MAX];
    const ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
    // The link is removed only while it still points at this slave, so a link since taken over by
    // another instance is left alone.
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slavePath) unlink(m_linkPath.c_str());
    m_linkPath.clear();
  }
  // Descriptors are set to -1 after closing, so the destructor's Close after an explicit one does
  // nothing.
  for (int* fd : {&m_slave, &m_master, &m_wake[0], &m_wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void SimLine::RequestStop() {
  m_stop.store(true);
  // A byte on the pipe wakes any ppoll or poll waiting on m_wake[0]; the write's result is not
  // needed, since a pipe already holding a byte still wakes them.
  if (m_wake[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(m_wake[1], &b, 1);
  }
}

void SimLine::SetPacing(bool pace, std::uint32_t baud, int parityBits) {
  m_pace = pace;
  m_baud = baud;
  m_parityBits = parityBits;
}

LineSettings SimLine::Settings() const {
  LineSettings s;
  if (m_slave >= 0) ReadLineSettings(m_slave, s);
  return s;
}

// The bit count is a start bit, 8 data bits, the parity bits and the stop bits. E.g. 115200 baud,
// no parity and one stop bit gives 10 bits and 10e9 / 115200 = 86805 ns. A baud option overrides
// the host's setting, and a rate of 0 turns pacing off.
std::int64_t SimLine::CharacterNs() const {
  if (!m_pace) return 0;
  const LineSettings s = Settings();
  const std::uint32_t baud = m_baud ? m_baud : s.baud;
  if (baud == 0) return 0;
  const int bits = 1 + 8 + m_parityBits + (s.twoStopBits ? 2 : 1);
  return std::int64_t{1000000000} * bits / baud;
}

void SimLine::SleepUntil(Clock::time_point when) const {
  const timespec ts = ToTimespec(when);
  // clock_nanosleep returns its error number directly, and the sleep is resumed after each signal
  // unless a stop was requested.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    if (m_stop.load()) return;
  }
}

// Arrivals continue from m_rxFree, so a chunk read while earlier bytes are still scheduled lines
// up behind them. E.g. three bytes at 86805 ns from t are due at t+86805, t+173610 and t+260415.
// Unpaced bytes all take now, and m_rxFree is left as it is.
void SimLine::TakeChunk(const std::uint8_t* data, std::size_t count) {
  const Clock::time_point now = Clock::now();
  const std::int64_t ns = CharacterNs();
  Clock::time_point t = std::max(now, m_rxFree);
  for (std::size_t i = 0; i < count; ++i) {
    Item item;
    item.byte = data[i];
    if (ns > 0) {
      t += std::chrono::nanoseconds(ns);
      item.arrival = t;
    } else {
      item.arrival = now;
    }
    m_input.push_back(item);
  }
  if (ns > 0) m_rxFree = t;
}

bool SimLine::Pump(int timeoutMs) {
  pollfd fds[2] = {{m_master, POLLIN | POLLPRI, 0}, {m_wake[0], POLLIN, 0}};
  // A negative timeout passes no timespec, so ppoll blocks until the master or the wake pipe is
  // ready.
  timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  const int r = ppoll(fds, 2, timeoutMs < 0 ? nullptr : &ts, nullptr);
  if (m_stop.load()) return false;
  if (r <= 0) return true;
  // In packet mode every read gives either one status byte or a 0 byte and
  // data. A purge of the host's output is reported by status: the bytes the
  // host wrote before it that survived are read on straight away and the
  // purge goes in behind them.
  bool purged = false;
  std::uint8_t buffer[4097];
  for (;;) {
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n <= 0) break;
    if (buffer[0] != TIOCPKT_DATA) {
      if (buffer[0] & TIOCPKT_FLUSHWRITE) purged = true;
      if (buffer[0] & TIOCPKT_FLUSHREAD) ++m_hostInputPurges;
      continue;
    }
    TakeChunk(buffer + 1, static_cast<std::size_t>(n - 1));
  }
  // The marker goes behind every byte read in this call, so Next delivers the bytes before it
  // reports the purge.
  if (purged) {
    Item item;
    item.purge = true;
    item.arrival = Clock::now();
    m_input.push_back(item);
  }
  return true;
}

SimLine::Got SimLine::Next(std::uint8_t& byte, Clock::time_point& arrival, Clock::time_point deadline) {
  for (;;) {
    if (m_stop.load()) return Got::kStop;
    if (!m_input.empty()) {
      const Item item = m_input.front();
      // A byte stamped in the future waits for its time, while a purge marker is delivered at
      // once.
      if (!item.purge && item.arrival > Clock::now()) {
        // If the deadline comes before the byte, the byte stays queued and the call times out at
        // the deadline.
        if (deadline < item.arrival) {
          SleepUntil(deadline);
          return Got::kTimeout;
        }
        SleepUntil(item.arrival);
        if (m_stop.load()) return Got::kStop;
      }
      m_input.pop_front();
      arrival = item.arrival;
      if (item.purge) return Got::kPurge;
      byte = item.byte;
      return Got::kByte;
    }
    const Clock::time_point now = Clock::now();
    int timeoutMs = -1;
    if (deadline != Clock::time_point::max()) {
      // Once the deadline has passed, one non-blocking poll still collects bytes already waiting;
      // they are returned, stamped after the deadline, before any timeout.
      if (now >= deadline) {
        if (!Pump(0)) return Got::kStop;
        if (m_input.empty()) return Got::kTimeout;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
      // Rounded up to whole milliseconds so the wait never ends before the deadline, e.g. 1500 µs
      // gives 2 ms. The 60 s cap only makes the loop check the deadline again.
      timeoutMs = static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, 60000));
    }
    if (!Pump(timeoutMs)) return Got::kStop;
  }
}

std::size_t SimLine::DiscardInput() {
  std::size_t dropped = 0;
  // Purge markers are not bytes and are not counted.
  for (const Item& item : m_input) dropped += item.purge ? 0 : 1;
  m_input.clear();
  std::uint8_t buffer[4097];
  for (;;) {
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n <= 0) break;
    // Only data reads count, less their leading status byte.
    if (buffer[0] == TIOCPKT_DATA) dropped += static_cast<std::size_t>(n - 1);
  }
  return dropped;
}

bool SimLine::Write(std::span<const std::uint8_t> bytes) {
  auto writeRaw = [&](const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
      if (m_stop.load()) return false;
      const ssize_t n = write(m_master, data, count);
      if (n > 0) {
        data += n;
        count -= static_cast<std::size_t>(n);
        continue;
      }
      // EAGAIN comes from the nonblocking master when the host's queue is full, and EINTR from a
      // signal; every other error ends the write.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      // The host's input queue is full: wait for it to read.
      pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
      // A wake from the stop pipe loops back to the m_stop check; a timeout of kStallMs gives up.
      if (poll(fds, 2, kStallMs) <= 0) return false;
    }
    return true;
  };
  const std::int64_t ns = CharacterNs();
  if (ns <= 0) return writeRaw(bytes.data(), bytes.size());
  // Byte i leaves the line at start + (i + 1) character times; whatever is
  // due when the sleep ends goes out in one write. The first bytes go out
  // together: a late wake-up must never split a packet's magic, which a
  // host takes only when its bytes follow each other within a millisecond
  // (as they do on a cable).
  const Clock::time_point start = std::max(Clock::now(), m_txFree);
  const auto charTime = std::chrono::nanoseconds(ns);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const std::size_t wanted = sent == 0 ? std::min<std::size_t>(kFirstGroup, bytes.size()) : sent + 1;
    SleepUntil(start + charTime * static_cast<std::int64_t>(wanted));
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    // Everything due by now goes in one write. E.g. with 86805 ns per byte and 1 ms elapsed, due
    // is 11; it is clamped between wanted and the buffer size.
    std::size_t due = static_cast<std::size_t>(elapsed / ns);
    due = std::clamp(due, wanted, bytes.size());
    if (!writeRaw(bytes.data() + sent, due - sent)) return false;
    sent = due;
  }
  // The line is taken up to the end of the last byte's character time, whether or not the sleeps
  // ran late.
  m_txFree = start + charTime * static_cast<std::int64_t>(bytes.size());
  return true;
}

// The host has read everything when FIONREAD on the slave shows an empty queue three times in a
// row, checked every millisecond; it returns false on timeout, stop or an ioctl error.
bool SimLine::WaitHostRead(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int quiet = 0;
  while (Clock::now() < deadline && !m_stop.load()) {
    int waiting = 0;
    if (ioctl(m_slave, FIONREAD, &waiting) != 0) return false;
    // Bytes reach the host's queue a little after the write: only a queue
    // seen empty a few times in a row counts.
    quiet = waiting == 0 ? quiet + 1 : 0;
    if (quiet >= 3) return true;
    usleep(1000);
  }
  return false;
}

}  // namespace stbsim
