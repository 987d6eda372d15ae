// The serial layer on a real pty, with the test (or a peer thread) playing
// the box on the other side.
#include "link/serial_port.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "link/custom_rate.h"
#include "support/pty_pair.h"

using namespace stbflash;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    number = pty.UseAsPort();
    ASSERT_EQ(number, 1);
  }
  void TearDown() override { ClearPreferredPorts(); }

  void OpenDefault() { ASSERT_EQ(PortOpen(port, number, 115200, kParityEven, 1), 0) << port.LastError(); }
  // Waits until the host's input queue holds `count` bytes.
  bool WaitQueued(std::size_t count) {
    return WaitUntil([&] { return port.BytesWaiting() == count; });
  }

  PtyPair pty;
  SerialPort port;
  int number = 0;  // the pty's entry in the port table
};

TEST_F(SerialPortTest, OpenAppliesRateAndStopBitsAndReopenReplacesThem) {
  struct Case {
    int rate, parity, stopBits;
    bool twoStopBits;
    std::uint32_t charTimeUs;  // start + 8 data + parity + stop bits
  } cases[] = {
      {115200, kParityEven, 1, false, 96},  {14400, kParityMark, 2, true, 834},  // a rate without a Bxxx constant
      {56000, kParitySpace, 1, false, 197}, {9600, kParityNone, 2, true, 1146}, {110, kParityOdd, 1, false, 100000},
  };
  for (const Case& c : cases) {
    // Opening an open port reopens it with the new settings.
    ASSERT_EQ(PortOpen(port, number, c.rate, c.parity, c.stopBits), 0) << c.rate << ": " << port.LastError();
    EXPECT_TRUE(port.IsOpen());
    // A pty keeps the rate and CSTOPB (not the parity): read them back from
    // the device itself.
    std::uint32_t rate = 0;
    ASSERT_TRUE(ReadLineRate(pty.DeviceFd(), &rate));
    EXPECT_EQ(rate, std::uint32_t(c.rate));
    termios t;
    ASSERT_EQ(tcgetattr(pty.DeviceFd(), &t), 0);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.rate;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(PortCharTimeUs(port), c.charTimeUs) << c.rate;
  }
  EXPECT_EQ(PortClose(port), 0);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(PortCharTimeUs(port), 0u);
  EXPECT_EQ(PortClose(port), 0);
}

// A pty drops PARENB, and glibc reports a request that changes nothing as
// EINVAL: the second of two identical opens with parity must still work
// (a second synchronisation attempt does exactly this).
TEST_F(SerialPortTest, IdenticalReopenWithParitySucceeds) {
  for (int parity : {kParityEven, kParityOdd, kParityMark, kParitySpace}) {
    for (int stopBits : {1, 2}) {
      for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(PortOpen(port, number, 115200, parity, stopBits), 0)
            << "parity " << parity << " stop " << stopBits << " attempt " << attempt << ": " << port.LastError();
      }
      // Closed and opened again: the device still holds the same settings.
      PortClose(port);
      ASSERT_EQ(PortOpen(port, number, 115200, parity, stopBits), 0) << port.LastError();
    }
  }
  // The reopened port still carries bytes both ways.
  ASSERT_EQ(PortWrite(port, "ok", 2), 2u);
  Bytes got;
  ASSERT_TRUE(pty.PeerReceive(2, got));
  EXPECT_EQ(got, (Bytes{'o', 'k'}));
}

TEST_F(SerialPortTest, BadPortNumbersGiveTwoAndLeaveThePortClosed) {
  OpenDefault();
  int past = static_cast<int>(PortTable().size()) + 1;
  for (int bad : {0, -1, past, kMaxPorts + 1}) {
    EXPECT_EQ(PortOpen(port, bad, 115200, kParityEven, 1), 2) << bad;
    EXPECT_FALSE(port.IsOpen()) << bad;
    EXPECT_FALSE(port.LastError().empty());
  }
  EXPECT_EQ(PortClose(port), 0);
  // Line settings that cannot be configured fail the same way.
  EXPECT_EQ(PortOpen(port, number, 115200, 7, 1), 2);
  EXPECT_EQ(PortOpen(port, number, 0, kParityNone, 1), 2);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, OpenFailuresSayWhy) {
  struct Case {
    const char* path;
    const char* reason;
  } cases[] = {
      {"/dev/ttyUSB-stbflash-missing", "no such device"},
      {"/dev/null", "not a serial device"},
  };
  for (const Case& c : cases) {
    SetPreferredPort(c.path);
    EXPECT_EQ(PortOpen(port, 1, 115200, kParityEven, 1), 2) << c.path;
    EXPECT_EQ(port.LastError(), c.reason) << c.path;
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST(OpenFailureText, SaysWhyAndALackOfRightsSaysHowToGetThem) {
  const std::string rights =
      "permission denied: add your user to the dialout group (sudo usermod -aG dialout $USER) and log in again";
  const std::pair<int, std::string> cases[] = {
      {EACCES, rights},
      {EPERM, rights},
      {ENOENT, "no such device"},
      {ENXIO, "no such device"},
      {EBUSY, "device busy: another program is using it"},
      {EWOULDBLOCK, "device busy: another program is using it"},
      {EIO, "cannot open device: Input/output error"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(OpenFailureText(error), text) << error;
}

// Opens `path` as this user, or, for root (whom no mode stops), in a child
// that has become nobody; returns the port's reason.
std::string OpenWithoutPrivileges(const std::string& path) {
  if (geteuid() != 0) {
    SerialPort port;
    return port.Open(path, 115200, kParityEven, 1) ? std::string("opened") : port.LastError();
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string reason = "could not drop root";
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
      SerialPort port;
      reason = port.Open(path, 115200, kParityEven, 1) ? "opened" : port.LastError();
    }
    const ssize_t written = write(pipeFds[1], reason.data(), reason.size());
    _exit(written == static_cast<ssize_t>(reason.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string reason;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) reason.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return reason;
}

TEST_F(SerialPortTest, ADeviceWithoutRightsSaysHowToGetThem) {
  struct stat before {};
  ASSERT_EQ(stat(pty.DevicePath().c_str(), &before), 0);
  ASSERT_EQ(chmod(pty.DevicePath().c_str(), 0), 0);
  const std::string reason = OpenWithoutPrivileges(pty.DevicePath());
  chmod(pty.DevicePath().c_str(), before.st_mode & 07777);
  EXPECT_EQ(reason, OpenFailureText(EACCES));
}

// The device is held exclusively while open, by every run, root's too (an
// advisory lock: TIOCEXCL does not stop root), and released on close. A pty
// gets no TIOCEXCL: its tty outlives a killed run, and the mark would then
// refuse every later one.
TEST_F(SerialPortTest, HoldsTheDeviceExclusivelyWhileOpen) {
  OpenDefault();
  int exclusive = -1;
  EXPECT_EQ(ioctl(pty.DeviceFd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  SerialPort other;
  EXPECT_FALSE(other.Open(number, 115200, kParityEven, 1));
  EXPECT_EQ(other.LastError(), "device busy: another program is using it");
  PortClose(port);
  EXPECT_TRUE(other.Open(number, 115200, kParityEven, 1)) << other.LastError();
  EXPECT_NE(PortOpen(port, number, 115200, kParityEven, 1), 0);
  other.Close();
  EXPECT_EQ(PortOpen(port, number, 115200, kParityEven, 1), 0);
}

TEST_F(SerialPortTest, WritesReachThePeer) {
  OpenDefault();
  Bytes block(3000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(i * 7);
  EXPECT_EQ(PortWrite(port, block.data(), block.size()), block.size());
  EXPECT_EQ(PortWriteByte(port, 0x1A5), 1u);  // only the low byte goes out
  Bytes got;
  ASSERT_TRUE(pty.PeerReceive(block.size() + 1, got));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), got.begin()));
  EXPECT_EQ(got.back(), 0xA5);
}

// With nobody reading, the pty fills up; a write then gives 0 after its
// (count + 100) ms instead of blocking, and works again once drained.
TEST_F(SerialPortTest, WriteToAStalledLineGivesZeroWithinItsLimit) {
  OpenDefault();
  Bytes chunk(256, 0x55);
  int chunks = 0;
  while (PortWrite(port, chunk.data(), chunk.size()) == chunk.size()) ASSERT_LT(++chunks, 10000);
  // The pty may still free some room while it moves bytes along internally:
  // write small pieces until one of them fails too.
  long took = 0;
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 100);
    auto start = Clock::now();
    std::size_t written = PortWrite(port, chunk.data(), 10);
    took = MsSince(start);
    if (written == 0) break;
    EXPECT_EQ(written, 10u);
  }
  EXPECT_GE(took, 109);
  EXPECT_LT(took, 2000);

  pty.PeerDrain(50);
  EXPECT_EQ(PortWrite(port, "after", 5), 5u);
  Bytes got;
  ASSERT_TRUE(pty.PeerReceive(5, got));
  EXPECT_EQ(got, (Bytes{'a', 'f', 't', 'e', 'r'}));
}

TEST_F(SerialPortTest, ReadTakesOnlyWhatIsQueued) {
  OpenDefault();
  Bytes buffer(64, 0xEE);
  auto start = Clock::now();
  EXPECT_EQ(PortRead(port, buffer.data(), buffer.size()), 0u);
  EXPECT_LT(MsSince(start), 500);  // at once, not after some read time-out

  ASSERT_TRUE(pty.PeerSendText("0123456789"));
  ASSERT_TRUE(WaitQueued(10));
  EXPECT_EQ(PortRead(port, buffer.data(), 4), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "0123");
  EXPECT_EQ(buffer[4], 0xEE);
  EXPECT_EQ(port.BytesWaiting(), 6u);
  EXPECT_EQ(PortRead(port, buffer.data(), buffer.size()), 6u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), "456789");
  EXPECT_EQ(PortRead(port, buffer.data(), buffer.size()), 0u);
}

TEST_F(SerialPortTest, ReadExactLeavesAPartialArrivalQueued) {
  OpenDefault();
  ASSERT_TRUE(pty.PeerSend(Bytes{1, 2, 3}));
  ASSERT_TRUE(WaitQueued(3));
  Bytes buffer(4, 0);
  auto start = Clock::now();
  EXPECT_EQ(PortReadExact(port, buffer.data(), 4, 150), 1);
  EXPECT_GE(MsSince(start), 149);
  EXPECT_EQ(buffer, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(port.BytesWaiting(), 3u);
  EXPECT_EQ(PortReadExact(port, buffer.data(), 3, 1000), 0);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 0}));
}

// The whole count arrives in pieces while ReadExact waits; bytes beyond the
// count stay queued for the next read.
TEST_F(SerialPortTest, ReadExactCollectsPiecesAndLeavesTheRest) {
  OpenDefault();
  std::thread peer([this] {
    pty.PeerSend(Bytes{'a', 'b'});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.PeerSend(Bytes{'c'});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.PeerSend(Bytes{'d', 'e', 'f'});
  });
  Bytes buffer(4, 0);
  int result = PortReadExact(port, buffer.data(), 4, 5000);
  peer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(buffer, (Bytes{'a', 'b', 'c', 'd'}));
  ASSERT_TRUE(WaitQueued(2));
  EXPECT_EQ(PortReadExact(port, buffer.data(), 2, 1000), 0);
  EXPECT_EQ(buffer[0], 'e');
  EXPECT_EQ(buffer[1], 'f');
}

TEST_F(SerialPortTest, ReadExactCountAndLimitZero) {
  OpenDefault();
  std::uint8_t byte = 0;
  EXPECT_EQ(PortReadExact(port, &byte, 0, 100), 0);
  EXPECT_EQ(PortReadExact(port, &byte, 0, 0), 0);
  // A limit of 0 fails any real count, even with the byte already queued,
  // and consumes nothing.
  ASSERT_TRUE(pty.PeerSend(Bytes{0x42}));
  ASSERT_TRUE(WaitQueued(1));
  EXPECT_EQ(PortReadExact(port, &byte, 1, 0), 1);
  EXPECT_EQ(port.BytesWaiting(), 1u);
  EXPECT_EQ(PortReadExact(port, &byte, 1, 100), 0);
  EXPECT_EQ(byte, 0x42);
}

TEST_F(SerialPortTest, ClosedPortDoesNothing) {
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(PortWrite(port, "abc", 3), 0u);
  EXPECT_EQ(PortWriteByte(port, 'x'), 0u);
  EXPECT_EQ(PortRead(port, buffer, sizeof buffer), 0u);
  EXPECT_EQ(port.BytesWaiting(), 0u);
  EXPECT_EQ(PortReadExact(port, buffer, 0, 10), 0);
  auto start = Clock::now();
  EXPECT_EQ(PortReadExact(port, buffer, 1, 60), 1);
  EXPECT_GE(MsSince(start), 59);  // fails when its time is up, not before
  EXPECT_EQ(PortWriteEchoed(port, "a", 1, 10), 3);
  EXPECT_EQ(PortPurge(port), 1);
  EXPECT_EQ(PortClose(port), 0);
  EXPECT_TRUE(pty.PeerDrain(30).empty());
}

// The peer echoes `echoes[i]` for the i-th byte it receives; a missing entry
// means no echo, and the peer then stops.
struct EchoCase {
  const char* name;
  std::string sent;
  std::string echoes;
  int result;
  std::string reachedPeer;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class PortWriteEchoedTest : public SerialPortTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(PortWriteEchoedTest, StopsAtTheFirstBadEcho) {
  const EchoCase& c = GetParam();
  OpenDefault();
  std::string received;
  std::thread peer([&] {
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      Bytes byte;
      if (!pty.PeerReceive(1, byte, 2000)) return;
      received.push_back(char(byte[0]));
      if (i >= c.echoes.size()) return;
      pty.PeerSend(&c.echoes[i], 1);
      if (c.echoes[i] != char(byte[0])) return;
    }
  });
  int result = PortWriteEchoed(port, c.sent.data(), c.sent.size(), 200);
  peer.join();
  EXPECT_EQ(result, c.result);
  // Nothing after the failing byte went out.
  Bytes rest = pty.PeerDrain(50);
  received.append(rest.begin(), rest.end());
  EXPECT_EQ(received, c.reachedPeer);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortWriteEchoedTest,
                         ::testing::Values(EchoCase{"AllEchoed", "dump\r", "dump\r", 0, "dump\r"},
                                           EchoCase{"MissingEcho", "ABCDE", "AB", 23, "ABC"},
                                           EchoCase{"WrongEcho", "ABCDE", "AX", 4, "AB"},
                                           EchoCase{"NothingToSend", "", "", 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPortTest, PurgeInputDiscardsEverythingQueued) {
  OpenDefault();
  ASSERT_TRUE(pty.PeerSend(Bytes{1, 2, 3}));
  ASSERT_TRUE(WaitQueued(3));
  // A failed ReadExact has already taken these from the driver: they must
  // go too.
  std::uint8_t buffer[8];
  EXPECT_EQ(PortReadExact(port, buffer, 8, 20), 1);
  ASSERT_TRUE(pty.PeerSend(Bytes{4, 5}));
  ASSERT_TRUE(WaitQueued(5));
  EXPECT_EQ(PortPurgeInput(port), 0);
  EXPECT_EQ(port.BytesWaiting(), 0u);
  ASSERT_TRUE(pty.PeerSend(Bytes{9}));
  EXPECT_EQ(PortReadExact(port, buffer, 1, 1000), 0);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(port.BytesWaiting(), 0u);
}

// Bytes whose write has completed are on their way to the box; purging right
// after must not take them back (on a pty a plain output flush would).
TEST_F(SerialPortTest, PurgeAfterWriteLosesNothingWritten) {
  OpenDefault();
  const std::string restore = "restore-bytes-of-the-memory";  // 27 bytes
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(PortWrite(port, restore.data(), restore.size()), restore.size());
    EXPECT_EQ(PortPurge(port), 0);
    EXPECT_EQ(PortPurgeOutput(port), 0);
    Bytes got;
    ASSERT_TRUE(pty.PeerReceive(restore.size(), got)) << "round " << round << ": got " << got.size();
    EXPECT_EQ(std::string(got.begin(), got.end()), restore);
  }
}

}  // namespace

// A write's limit covers the bytes' time on the line at slow rates, and is
// never below one millisecond per byte plus the slack.
TEST(WriteLimit, CoversTheLineTimeAtTheRateAndFrame) {
  struct Case {
    std::size_t count;
    std::uint32_t charTimeUs;
    std::uint32_t limitMs;
  } cases[] = {
      {1028, 96, 1128},                    // 115200 8E1: the per-byte limit is ample
      {1028, 1146, 1573},                  // 9600 8E1: 1178 ms on the line, a quarter more
      {128, 2292, 467},                    // 4800 8E1: a code-image piece
      {128, 100000, 16100},                // 110 8O1
      {0, 1146, 100},       {10, 0, 110},  // closed port: no line time known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteLimitMs(c.count, c.charTimeUs), c.limitMs) << c.count << " bytes at " << c.charTimeUs << " us";
    EXPECT_GE(WriteLimitMs(c.count, c.charTimeUs), c.count + kWriteSlackMs);
  }
}

// The other side goes away (adapter pulled, box side closed; the kernel
// hangs the tty up and drops what it held): every read and write fails at
// once and says why, however long its limit.
TEST_F(SerialPortTest, HangUpEndsReadsAndWritesAtOnce) {
  OpenDefault();
  pty.PeerHangUp();
  auto start = Clock::now();
  std::uint8_t byte = 0;
  EXPECT_EQ(PortReadExact(port, &byte, 1, 600000), 1);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(PortLineFailed(port));
  EXPECT_EQ(PortLastError(port), "the line hung up: the device was unplugged or the other side closed it");
  EXPECT_EQ(PortWrite(port, "x", 1), 0u);
  EXPECT_EQ(PortReadExact(port, &byte, 1, 600000), 1);
  EXPECT_LT(MsSince(start), 1000);
}

// Once the run's cancel flag is set, a read gives up within a look, however
// long its limit; bytes already queued are still taken. Without the flag
// attached (a burn), the read keeps its limit.
TEST_F(SerialPortTest, CancelEndsAWaitingRead) {
  OpenDefault();
  std::atomic<int> cancel{0};
  PortSetCancelFlag(port, &cancel);
  std::thread canceller([&] { cancel.store(1); });
  auto start = Clock::now();
  std::uint8_t byte = 0;
  EXPECT_EQ(PortReadExact(port, &byte, 1, 600000), 1);
  canceller.join();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(port.ReadsStopped());
  EXPECT_FALSE(PortLineFailed(port)) << "a cancel is not a line failure";

  ASSERT_TRUE(pty.PeerSend(Bytes{0x5A}));
  ASSERT_TRUE(WaitQueued(1));
  EXPECT_EQ(PortReadExact(port, &byte, 1, 1000), 0);
  EXPECT_EQ(byte, 0x5A);

  PortSetCancelFlag(port, nullptr);
  start = Clock::now();
  EXPECT_EQ(PortReadExact(port, &byte, 1, 300), 1);
  EXPECT_GE(MsSince(start), 299);
}

// A read with an idle limit ends when the bytes stop coming, long before its
// total limit, and consumes nothing; bytes that keep coming keep it going.
TEST_F(SerialPortTest, IdleLimitEndsAStalledRead) {
  OpenDefault();
  ASSERT_TRUE(pty.PeerSend(Bytes{1, 2}));
  auto start = Clock::now();
  Bytes buffer(10);
  EXPECT_EQ(PortReadExact(port, buffer.data(), 10, 600000, 200), 1);
  EXPECT_GE(MsSince(start), 199);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_EQ(port.BytesWaiting(), 2u);

  std::thread peer([&] {
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // pacing of the peer, not a synchronisation
      pty.PeerSend(Bytes{std::uint8_t(3 + i)});
    }
  });
  EXPECT_EQ(PortReadExact(port, buffer.data(), 10, 600000, 200), 0);
  peer.join();
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The reset pulse as the device sees it: the line raised, held, released.
TEST_F(SerialPortTest, ResetPulseRaisesTheLineHoldsItAndReleasesIt) {
  OpenDefault();
  struct Call {
    unsigned long request;
    int bits;
    Clock::time_point at;
  };
  std::vector<Call> calls;
  int refuse = 0;  // errno the fake gives for TIOCMBIS, 0 for none
  port.SetModemControl([&](int fd, unsigned long request, int bits) {
    EXPECT_GE(fd, 0);
    calls.push_back({request, bits, Clock::now()});
    return request == TIOCMBIS ? refuse : 0;
  });

  const std::pair<int, int> lines[] = {{kResetLineDtr, TIOCM_DTR}, {kResetLineRts, TIOCM_RTS}};
  for (const auto& [line, bits] : lines) {
    calls.clear();
    std::string why;
    EXPECT_EQ(PortPulseModemLine(port, line, 100, &why), 0) << why;
    ASSERT_EQ(calls.size(), 2u) << line;
    EXPECT_EQ(calls[0].request, static_cast<unsigned long>(TIOCMBIS));
    EXPECT_EQ(calls[1].request, static_cast<unsigned long>(TIOCMBIC));
    EXPECT_EQ(calls[0].bits, bits);
    EXPECT_EQ(calls[1].bits, bits);
    EXPECT_GE(calls[1].at - calls[0].at, std::chrono::milliseconds(100));
  }

  calls.clear();
  std::string why;
  EXPECT_EQ(PortPulseModemLine(port, kResetLineNone, 100, &why), 0);
  EXPECT_TRUE(calls.empty());

  // A device without the line refuses the raise: nothing to release, the
  // reason is given, and the port itself is untouched.
  refuse = ENOTTY;
  EXPECT_EQ(PortPulseModemLine(port, kResetLineDtr, 100, &why), 1);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(why, std::string("cannot raise DTR: ") + std::strerror(ENOTTY));
  EXPECT_TRUE(port.LastError().empty());
}

// A pty has no modem lines: the real request is refused, and the line goes
// on working.
TEST_F(SerialPortTest, ResetPulseOnAPtyFailsAndLeavesTheLineWorking) {
  std::string why;
  EXPECT_EQ(PortPulseModemLine(port, kResetLineRts, 10, &why), 1);
  EXPECT_EQ(why, "the port is not open");
  OpenDefault();
  why.clear();
  EXPECT_EQ(PortPulseModemLine(port, kResetLineRts, 10, &why), 1);
  EXPECT_NE(why.find("cannot raise RTS"), std::string::npos) << why;
  EXPECT_FALSE(PortLineFailed(port));
  const Bytes sent = {0x55, 0xAA};
  EXPECT_EQ(PortWrite(port, sent.data(), sent.size()), sent.size());
  Bytes got;
  EXPECT_TRUE(pty.PeerReceive(sent.size(), got));
  EXPECT_EQ(got, sent);
}
