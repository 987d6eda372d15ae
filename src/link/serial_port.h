// A serial port, and the port functions on a port that the caller hands in.
//
// Every layer above reaches the line only through the Port* functions, which
// turn the port's results into the program's result codes. The platform
// backend (serial_posix.cpp here) is chosen by the build; nothing above this
// header sees termios.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stbflash {

// Parity codes in the convention the settings use.
enum ParityCode : int {
  kParityNone = 0,
  kParityOdd = 1,
  kParityEven = 2,
  kParityMark = 3,
  kParitySpace = 4,
};

// The modem line a box may be wired to be reset through; none by default.
enum ResetLine : int {
  kResetLineNone = 0,
  kResetLineDtr = 1,
  kResetLineRts = 2,
};

// A modem-control request on an open device (set or clear the given line
// bits); returns 0 or the errno value. The port's default is the ioctl
// itself; a test replaces it to watch a reset pulse.
using ModemControlFn = std::function<int(int fd, unsigned long request, int lineBits)>;

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device at `devicePath`. stopBits 1 means one stop bit,
  // anything else two. Opens a port that is already open again with the new
  // settings. The device is held exclusively: an advisory lock (flock) that
  // every run of this program takes, root included, and that dies with the
  // process; on a real UART also TIOCEXCL against other programs. DTR and
  // RTS are held low. Any rate works: those without a Bxxx constant (14400,
  // 56000) are set through termios2.
  bool Open(const std::string& devicePath, int baudRate, int parity, int stopBits);
  // The same for entry `portNumber` (1-based) of the port table as it is now.
  bool Open(int portNumber, int baudRate, int parity, int stopBits);
  // Always true; harmless on a closed port.
  bool Close();
  // Bytes written; 0 on failure or when the bytes did not leave within
  // WriteLimitMs(count, CharTimeUs()). Writes never look at the cancel flag:
  // telling the box that a transfer is abandoned must still go out.
  std::size_t Write(const void* data, std::size_t count);
  std::size_t BytesWaiting();
  // Takes only what is queued, never waits; 0 when nothing is waiting.
  std::size_t ReadAvailable(void* buffer, std::size_t maxCount);
  // Consumes nothing until all `count` bytes are queued; never waits past
  // timeLimitMs, nor past idleLimitMs without a new byte when that is not 0.
  // A count of 0 succeeds at once; a limit of 0 fails any other count. Fails
  // at once on a line that has failed (hang-up, I/O error) and within
  // kCancelLookMs once the cancel flag is set. On a closed port it fails when
  // the limit has passed.
  bool ReadExact(void* buffer, std::size_t count, std::uint32_t timeLimitMs, std::uint32_t idleLimitMs = 0);
  // Purges discard what is queued and never abort a read or write; false on
  // a closed port. On a pty PurgeOutput discards nothing: a completed write
  // has handed its bytes to the other side already (see serial_posix.cpp).
  bool PurgeInput();
  bool PurgeOutput();
  bool PurgeBoth();

  // Holds the box in reset through `line` for pulseMs, then lets it go:
  // asserts the line, waits, releases it. Nothing to do for kResetLineNone.
  // False, with `why` set, on a closed port or a device without modem lines
  // (a pty refuses the request); LastError is left alone, since the line
  // itself still works.
  bool PulseModemLine(int line, std::uint32_t pulseMs, std::string* why);
  void SetModemControl(ModemControlFn control);

  bool IsOpen() const { return m_fd >= 0; }
  // Time one character takes on the line (start, 8 data, parity and stop
  // bits) at the open settings, in microseconds; 0 when closed.
  std::uint32_t CharTimeUs() const;
  // Why the last Open failed, or why the line failed since, in words a front
  // end can show (OpenFailureText, "the line hung up: ...").
  const std::string& LastError() const { return m_lastError; }
  // True once the open line reported hang-up or an I/O error: the device was
  // unplugged or the other side went away. Every later read fails at once.
  bool LineFailed() const { return m_lineFailed; }
  // True when a read would give up at once: the line failed or the cancel
  // flag is set.
  bool ReadsStopped() const { return m_lineFailed || CancelRequested(); }
  // True when the run's cancel flag is set (reads then give up at once).
  bool Cancelled() const { return CancelRequested(); }
  // The run's cancel flag: reads give up once it holds a non-zero value.
  // nullptr (the default) makes reads ignore cancelling, as during a burn.
  void SetCancelFlag(const std::atomic<int>* flag) { m_cancel.store(flag); }

 private:
  // Moves what the driver holds into m_in, so that a wait for more input
  // blocks until new bytes arrive instead of waking for the old ones.
  void PullDriverInput();
  std::size_t DriverQueued() const;
  bool WaitOutputDrained(std::int64_t deadlineNs);
  bool CancelRequested() const;
  void FailLine(const std::string& why);

  int m_fd = -1;
  bool m_lineFailed = false;
  std::atomic<const std::atomic<int>*> m_cancel{nullptr};
  bool m_isPty = false;
  int m_baudRate = 0;
  int m_bitsPerChar = 0;
  // Input already taken from the driver but not yet read by the caller: the
  // port's input queue is this followed by the driver's own queue. Bounded
  // by kInputQueueSize.
  std::vector<std::uint8_t> m_in;
  std::size_t m_inHead = 0;
  std::string m_lastError;
  ModemControlFn m_modemControl;
};

// Why opening a device failed, from the errno of the failing call, in words
// a front end can show; a lack of rights says how to get them.
std::string OpenFailureText(int error);

// Size of the port's input queue (bytes held for the caller beyond what the
// driver itself buffers); larger than any packet the protocol exchanges.
constexpr std::size_t kInputQueueSize = 10000;
// A write may take one millisecond per byte plus this much.
constexpr std::uint32_t kWriteSlackMs = 100;
// A write's limit in ms: one millisecond per byte plus the slack, or, when
// the bytes need longer than that on the line at its rate and frame (below
// about 11000 bit/s), their line time with a quarter added plus the slack.
std::uint32_t WriteLimitMs(std::size_t count, std::uint32_t charTimeUs);
// How long a read waits at most before it looks at the cancel flag again.
constexpr std::uint32_t kCancelLookMs = 100;

// Port table: entry n (1-based) is what port number n opens. It holds the
// device paths the user named (front ends' --port), then the serial devices
// present (/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*), at most 32 entries.
constexpr int kMaxPorts = 32;
std::vector<std::string> PortTable();
// Puts a device path first in the table (used by --port). A path named
// again moves to the front; named paths stay in the table even when the
// device is missing, so opening them gives a clear reason.
void SetPreferredPort(const std::string& devicePath);
// Forgets every path named with SetPreferredPort.
void ClearPreferredPorts();
// 1-based number of a device path in the table, 0 if absent.
int PortNumberOf(const std::string& devicePath);

// Port functions on a port. Results are result codes (0 ok,
// 2 open failed, 3/23/4 echo failures) or byte counts, as documented per
// function; PortReadExact and the purges give 0 for done and 1 for not done.
int PortOpen(SerialPort& port, const std::string& devicePath, int baudRate, int parity, int stopBits);
int PortOpen(SerialPort& port, int portNumber, int baudRate, int parity, int stopBits);
int PortClose(SerialPort& port);
std::size_t PortRead(SerialPort& port, void* buffer, std::size_t maxCount);
int PortReadExact(SerialPort& port, void* buffer, std::size_t count, std::uint32_t timeLimitMs,
                  std::uint32_t idleLimitMs = 0);
std::size_t PortWrite(SerialPort& port, const void* data, std::size_t count);
std::size_t PortWriteByte(SerialPort& port, int byte);
int PortWriteEchoed(SerialPort& port, const void* data, std::size_t count, std::uint32_t echoLimitMs);
int PortPurge(SerialPort& port);
int PortPurgeInput(SerialPort& port);
int PortPurgeOutput(SerialPort& port);
// CharTimeUs of the port.
std::uint32_t PortCharTimeUs(SerialPort& port);
// PulseModemLine of the port: 0 done (or nothing to do), 1 not done.
int PortPulseModemLine(SerialPort& port, int line, std::uint32_t pulseMs, std::string* why);
// LastError and LineFailed of the port.
std::string PortLastError(SerialPort& port);
bool PortLineFailed(SerialPort& port);
bool PortReadsStopped(SerialPort& port);
bool PortCancelled(SerialPort& port);
// The cancel flag the run's port's reads look at (nullptr: none).
void PortSetCancelFlag(SerialPort& port, const std::atomic<int>* flag);
// Device path of entry `portNumber` (1-based) of the port table as it is
// now; empty when there is no such entry. A run resolves its port once,
// when it starts, and opens that path from then on.
std::string PortPathOf(int portNumber);

}  // namespace stbflash
