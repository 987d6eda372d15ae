// The serial port on a POSIX tty: non-blocking descriptor, poll() for every
// wait, the monotonic clock for every time limit.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "link/custom_rate.h"
#include "link/serial_port.h"
#include "link/termios_settings.h"

namespace stbflash {

namespace {

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr std::int64_t kNsPerMs = 1000000;

timespec ToTimespec(std::int64_t ns) {
  if (ns < 0) ns = 0;
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void SleepUntil(std::int64_t deadlineNs) {
  timespec until = ToTimespec(deadlineNs);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// Waits until the descriptor reports one of `events` or anything that makes
// the next call fail (hang-up, error), or until the deadline. Returns the
// events reported, 0 on time out.
short WaitFor(int fd, short events, std::int64_t deadlineNs) {
  for (;;) {
    std::int64_t left = deadlineNs - NowNs();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    timespec limit = ToTimespec(left);
    int n = ppoll(&p, 1, &limit, nullptr);
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return POLLERR;
  }
}

constexpr short kLineFailureEvents = POLLHUP | POLLERR | POLLNVAL;

// A tty whose device went away (a USB adapter pulled, the other side of a
// pty closed) reports hang-up; reads then give EIO or nothing for ever.
std::string LineFailureText(int error) {
  if (error == EIO || error == 0) return "the line hung up: the device was unplugged or the other side closed it";
  return std::string("I/O error on the line: ") + std::strerror(error);
}

bool IsPseudoTerminal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned int major_number = major(st.st_rdev);
  // Unix98 pty slaves (/dev/pts/N) use majors 136 to 143, legacy BSD ones 3.
  return (major_number >= 136 && major_number <= 143) || major_number == 3;
}

// glibc's tcsetattr reads the settings back and reports EINVAL when none of
// the request took effect. A pty silently drops PARENB (and forces CS8), so
// asking a pty again for the parity settings it already holds is "refused".
// That is success as far as the line is concerned.
bool HoldsAllButParity(int fd, const termios& wanted) {
  termios now;
  if (tcgetattr(fd, &now) != 0) return false;
  const tcflag_t kDropped = PARENB | PARODD | CMSPAR | CSIZE;
  return now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag && now.c_lflag == wanted.c_lflag &&
         (now.c_cflag & ~kDropped) == (wanted.c_cflag & ~kDropped) && cfgetospeed(&now) == cfgetospeed(&wanted) &&
         now.c_cc[VMIN] == wanted.c_cc[VMIN] && now.c_cc[VTIME] == wanted.c_cc[VTIME];
}

bool ApplyAttributes(int fd, const termios& wanted, bool isPty) {
  if (tcsetattr(fd, TCSANOW, &wanted) == 0) return true;
  return errno == EINVAL && isPty && HoldsAllButParity(fd, wanted);
}

// True while the UART's transmitter (FIFO and shift register) still holds
// bits; false when empty or when the driver cannot tell.
bool TransmitterBusy(int fd) {
  int status = 0;
  if (ioctl(fd, TIOCSERGETLSR, &status) != 0) return false;
  return (status & TIOCSER_TEMT) == 0;
}

void ReleaseDescriptor(int fd) {
  ioctl(fd, TIOCNXCL);  // the tty may outlive us (a pty's other side keeps it)
  close(fd);            // also drops the flock
}

int IoctlModemControl(int fd, unsigned long request, int lineBits) {
  return ioctl(fd, request, &lineBits) == 0 ? 0 : errno;
}

}  // namespace

std::string OpenFailureText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      // Serial devices belong to the dialout group; a new group membership
      // only counts in a new login session.
      return "permission denied: add your user to the dialout group (sudo usermod -aG dialout $USER) and log in "
             "again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case EBUSY:
    case EWOULDBLOCK:
      return "device busy: another program is using it";
    default:
      return std::string("cannot open device: ") + std::strerror(error);
  }
}

std::uint32_t WriteLimitMs(std::size_t count, std::uint32_t charTimeUs) {
  const std::uint64_t perByteMs = count;
  const std::uint64_t lineUs = std::uint64_t(count) * charTimeUs;
  const std::uint64_t lineMs = (lineUs + lineUs / 4 + 999) / 1000;
  const std::uint64_t limit = std::max(perByteMs, lineMs) + kWriteSlackMs;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, UINT32_MAX));
}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(int portNumber, int baudRate, int parity, int stopBits) {
  std::vector<std::string> table = PortTable();
  if (portNumber < 1 || portNumber > static_cast<int>(table.size())) {
    Close();
    m_lastError = "no such port";
    return false;
  }
  return Open(table[portNumber - 1], baudRate, parity, stopBits);
}

bool SerialPort::Open(const std::string& path, int baudRate, int parity, int stopBits) {
  Close();
  m_lastError.clear();
  if (path.empty()) {
    m_lastError = "no such port";
    return false;
  }

  TermiosSettings settings;
  if (!BuildTermiosSettings(baudRate, parity, stopBits, &settings)) {
    m_lastError = "line settings not supported";
    return false;
  }

  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    m_lastError = OpenFailureText(errno);
    return false;
  }
  if (!isatty(fd)) {
    close(fd);
    m_lastError = "not a serial device";
    return false;
  }
  // No sharing. The advisory lock stops every other run of this program,
  // root's too (TIOCEXCL does not stop root, and technicians use sudo), and
  // dies with the process however it ends.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    m_lastError = OpenFailureText(errno);
    close(fd);
    return false;
  }
  bool isPty = IsPseudoTerminal(fd);
  // TIOCEXCL also keeps out other programs that do not lock. Not on a pty:
  // its tty lives as long as the box's side keeps it open, so the mark of a
  // killed run would refuse every later one; the lock is enough there.
  if (!isPty && ioctl(fd, TIOCEXCL) != 0) {
    m_lastError = OpenFailureText(errno);
    close(fd);
    return false;
  }
  if (!ApplyAttributes(fd, settings.attributes, isPty) ||
      (settings.customRate && !SetCustomRate(fd, settings.baudRate))) {
    ReleaseDescriptor(fd);
    m_lastError = "line settings refused by the device";
    return false;
  }
  // Many boards wire DTR and RTS to reset or boot-mode pins: hold both low.
  // Opening a tty raises them before we get here; that cannot be avoided.
  // A pty has no modem lines and refuses the call, which is harmless.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);

  m_fd = fd;
  m_lineFailed = false;
  m_isPty = isPty;
  m_baudRate = baudRate;
  m_bitsPerChar = 1 + 8 + (parity != kParityNone ? 1 : 0) + (stopBits == 1 ? 1 : 2);
  m_in.clear();
  m_inHead = 0;
  return true;
}

void SerialPort::SetModemControl(ModemControlFn control) { m_modemControl = std::move(control); }

bool SerialPort::PulseModemLine(int line, std::uint32_t pulseMs, std::string* why) {
  if (line == kResetLineNone) return true;
  const char* name = line == kResetLineDtr ? "DTR" : line == kResetLineRts ? "RTS" : nullptr;
  if (name == nullptr || m_fd < 0) {
    *why = name == nullptr ? "no such modem line" : "the port is not open";
    return false;
  }
  const int bits = line == kResetLineDtr ? TIOCM_DTR : TIOCM_RTS;
  const ModemControlFn& control = m_modemControl ? m_modemControl : ModemControlFn(IoctlModemControl);
  if (int error = control(m_fd, TIOCMBIS, bits); error != 0) {
    *why = std::string("cannot raise ") + name + ": " + std::strerror(error);
    return false;
  }
  SleepUntil(NowNs() + std::int64_t(pulseMs) * kNsPerMs);
  if (int error = control(m_fd, TIOCMBIC, bits); error != 0) {
    *why = std::string("cannot release ") + name + ": " + std::strerror(error);
    return false;
  }
  return true;
}

std::uint32_t SerialPort::CharTimeUs() const {
  if (m_fd < 0 || m_baudRate <= 0) return 0;
  return static_cast<std::uint32_t>((std::uint64_t(m_bitsPerChar) * 1000000 + std::uint64_t(m_baudRate) - 1) /
                                    std::uint64_t(m_baudRate));
}

bool SerialPort::Close() {
  if (m_fd < 0) return true;
  ReleaseDescriptor(m_fd);
  m_fd = -1;
  m_lineFailed = false;
  m_isPty = false;
  m_in.clear();
  m_inHead = 0;
  return true;
}

bool SerialPort::CancelRequested() const {
  const std::atomic<int>* flag = m_cancel.load();
  return flag != nullptr && flag->load() != 0;
}

void SerialPort::FailLine(const std::string& why) {
  if (m_lineFailed) return;
  m_lineFailed = true;
  m_lastError = why;
}

std::size_t SerialPort::Write(const void* data, std::size_t count) {
  if (m_fd < 0 || count == 0 || m_lineFailed) return 0;
  const std::int64_t deadline = NowNs() + std::int64_t(WriteLimitMs(count, CharTimeUs())) * kNsPerMs;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = write(m_fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      FailLine(LineFailureText(errno));
      return 0;
    }
    // The driver's queue is full; what was queued stays there for the line.
    short events = WaitFor(m_fd, POLLOUT, deadline);
    if (events == 0) return 0;
    if ((events & kLineFailureEvents) != 0 && (events & POLLOUT) == 0) {
      FailLine(LineFailureText(0));
      return 0;
    }
  }
  return WaitOutputDrained(deadline) ? count : 0;
}

// write() returns once the bytes are in the tty layer, but callers rely on a
// completed write having left the host (a purge right after it must not
// discard them). On a UART that means waiting for the output queue and the
// transmitter to empty, as tcdrain() does, but within the write's limit.
// A pty reports an empty queue at once: written bytes are already in the
// other side's input.
bool SerialPort::WaitOutputDrained(std::int64_t deadlineNs) {
  for (;;) {
    int queued = 0;
    if (ioctl(m_fd, TIOCOUTQ, &queued) != 0) return true;  // the driver cannot tell
    if (queued <= 0) {
      if (m_isPty || !TransmitterBusy(m_fd)) return true;
      queued = 1;  // the last bytes are being shifted out
    }
    std::int64_t now = NowNs();
    if (now >= deadlineNs) return false;
    // Sleep about as long as the queued bytes take on the line (ten bits per
    // byte is close enough), between 0.2 and 10 ms per look.
    std::int64_t lineNs = m_baudRate > 0 ? std::int64_t(queued) * 10 * 1000000000 / m_baudRate : kNsPerMs;
    std::int64_t step = std::clamp<std::int64_t>(lineNs, 200000, 10 * kNsPerMs);
    SleepUntil(std::min(deadlineNs, now + step));
  }
}

std::size_t SerialPort::DriverQueued() const {
  int queued = 0;
  if (ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

void SerialPort::PullDriverInput() {
  if (m_inHead > 0) {
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_inHead));
    m_inHead = 0;
  }
  if (m_in.size() >= kInputQueueSize) return;
  std::size_t held = m_in.size();
  m_in.resize(kInputQueueSize);
  ssize_t n;
  do {
    n = read(m_fd, m_in.data() + held, kInputQueueSize - held);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) FailLine(LineFailureText(errno));
  m_in.resize(held + (n > 0 ? static_cast<std::size_t>(n) : 0));
}

std::size_t SerialPort::BytesWaiting() {
  if (m_fd < 0) return 0;
  return (m_in.size() - m_inHead) + DriverQueued();
}

std::size_t SerialPort::ReadAvailable(void* buffer, std::size_t maxCount) {
  if (m_fd < 0 || maxCount == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t taken = std::min(maxCount, m_in.size() - m_inHead);
  if (taken > 0) {
    std::memcpy(out, m_in.data() + m_inHead, taken);
    m_inHead += taken;
    if (m_inHead == m_in.size()) {
      m_in.clear();
      m_inHead = 0;
    }
  }
  std::size_t wanted = std::min(maxCount - taken, DriverQueued());
  if (wanted > 0) {
    ssize_t n;
    do {
      n = read(m_fd, out + taken, wanted);
    } while (n < 0 && errno == EINTR);
    if (n > 0) taken += static_cast<std::size_t>(n);
  }
  return taken;
}

bool SerialPort::ReadExact(void* buffer, std::size_t count, std::uint32_t timeLimitMs, std::uint32_t idleLimitMs) {
  if (count == 0) return true;
  if (timeLimitMs == 0) return false;  // waits for nothing and takes nothing
  const std::int64_t start = NowNs();
  const std::int64_t deadline = start + std::int64_t(timeLimitMs) * kNsPerMs;
  const std::int64_t idleNs = std::int64_t(idleLimitMs) * kNsPerMs;
  const std::int64_t lookNs = std::int64_t(kCancelLookMs) * kNsPerMs;
  if (m_fd < 0) {
    // Nothing can arrive on a closed port; fail when the time is up.
    while (!CancelRequested() && NowNs() < deadline) SleepUntil(std::min(deadline, NowNs() + lookNs));
    return false;
  }
  std::int64_t lastByte = start;
  std::size_t held = m_in.size() - m_inHead;
  for (;;) {
    if (BytesWaiting() >= count) return ReadAvailable(buffer, count) == count;
    const std::int64_t now = NowNs();
    if (m_lineFailed || CancelRequested() || now >= deadline) break;
    PullDriverInput();
    const std::size_t queued = m_in.size() - m_inHead;
    if (queued > held) {
      held = queued;
      lastByte = now;
      continue;
    }
    if (idleNs > 0 && now - lastByte >= idleNs) return false;
    // Sleep until the next byte comes, the limit passes or it is time to
    // look at the cancel flag again.
    std::int64_t until = std::min(deadline, now + lookNs);
    if (idleNs > 0) until = std::min(until, lastByte + idleNs);
    if (m_in.size() >= kInputQueueSize) {
      // Our queue is full and the request is larger: only the driver's
      // share can still grow, and poll() would not block while it holds data.
      SleepUntil(std::min(until, now + kNsPerMs));
      continue;
    }
    const short events = WaitFor(m_fd, POLLIN, until);
    if ((events & kLineFailureEvents) != 0 && DriverQueued() == 0) {
      // Hang-up or error with nothing left to read: no byte will come.
      PullDriverInput();
      if (m_in.size() - m_inHead == held) FailLine(LineFailureText(0));
    }
  }
  // A thread kept off the CPU may only look again after the deadline,
  // although the bytes came in time: what is queued by then counts.
  if (BytesWaiting() >= count) return ReadAvailable(buffer, count) == count;
  return false;
}

bool SerialPort::PurgeInput() {
  if (m_fd < 0) return false;
  m_in.clear();
  m_inHead = 0;
  return tcflush(m_fd, TCIFLUSH) == 0;
}

// On a pty, flushing our output reaches into the other side's input and
// throws away bytes it has not read yet, although a completed write already
// handed them over (on a UART they would have left the host). There is no
// line to hold them back, so there is nothing to discard.
bool SerialPort::PurgeOutput() {
  if (m_fd < 0) return false;
  if (m_isPty) return true;
  return tcflush(m_fd, TCOFLUSH) == 0;
}

bool SerialPort::PurgeBoth() {
  bool input = PurgeInput();
  bool output = PurgeOutput();
  return input && output;
}

}  // namespace stbflash
