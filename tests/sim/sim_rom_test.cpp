// OFF and the ROM boot loader of the real stbsim, driven over its pty with
// frames written byte by byte from the loader's frame format.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "sim_host.h"
#include "sim_process.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

std::string ExamplePath(const std::string& name) { return std::string(STBFLASH_EXAMPLES) + "/" + name; }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Like the host's synchronisation: the wake-up burst, then sync bytes until
// one is echoed. Returns the echo (0 when none came before the deadline).
// The box echoes every sync byte it gets, so when an echo comes later than
// the 10 ms this waits for, the echoes of the bytes sent meanwhile follow
// it: they are taken off the line and counted in `late`.
std::uint8_t Sync(RawLine& line, int timeoutMs, int* attempts = nullptr, std::size_t* late = nullptr) {
  line.Write(Bytes(10, 0x42));
  std::this_thread::sleep_for(std::chrono::milliseconds(8));
  // As the host does on a pty: only our input. Flushing our output would
  // take the burst away from a box that has not read it yet.
  tcflush(line.Fd(), TCIFLUSH);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int n = 0;
  std::uint8_t got = 0;
  while (Clock::now() < deadline) {
    ++n;
    line.Write(Bytes{0x60});
    Bytes echo;
    if (line.Read(echo, 1, 10)) {
      got = echo[0];
      break;
    }
  }
  if (attempts) *attempts = n;
  const std::size_t extra = got ? line.ReadUntilQuiet(100).size() : 0;
  if (late) *late = extra;
  return got;
}

// Writes `data` with the loader's power-of-two decomposition, largest first.
void WriteMemory(RawLine& line, std::uint32_t address, const Bytes& data) {
  std::size_t offset = 0;
  for (int bit = 15; bit >= 0; --bit) {
    const std::size_t n = std::size_t{1} << bit;
    if (!(data.size() & n)) continue;
    line.Write(WriteFrame(address + static_cast<std::uint32_t>(offset), std::span(data).subspan(offset, n)));
    offset += n;
  }
}

Bytes ReadMemory(RawLine& line, std::uint32_t address, std::size_t length) {
  Bytes out;
  std::size_t offset = 0;
  for (int bit = 15; bit >= 0; --bit) {
    const std::size_t n = std::size_t{1} << bit;
    if (!(length & n)) continue;
    line.Write(ReadFrame(address + static_cast<std::uint32_t>(offset), static_cast<unsigned>(bit)));
    Bytes part;
    if (!line.Read(part, n, 5000)) return out;
    out.insert(out.end(), part.begin(), part.end());
    offset += n;
  }
  return out;
}

struct Rom {
  explicit Rom(std::vector<std::string> args = {}) : sim(With(std::move(args))) {
    if (sim.Ok()) line.Open(sim.LinkPath(), 115200, 2);
  }
  static std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin(), {"--state", "rom"});
    return args;
  }
  SimProcess sim;
  RawLine line;
};

#define ASSERT_ROM(rom) ASSERT_TRUE((rom).sim.Ok() && (rom).line.Ok()) << (rom).sim.Error() << (rom).line.Error()

// One sync byte, and the box's answer to it: the echo, or 0 when the box
// withheld it. Waits until the box's trace shows the byte handled, so a box
// that is slow to answer is never sent the next byte early.
std::uint8_t SyncOnce(Rom& rom) {
  auto count = [&](const char* needle) { return rom.sim.TraceMatching(needle).size(); };
  const std::size_t echoed = count("rom sync echo="), withheld = count("fault withhold-sync");
  rom.line.Write(Bytes{0x60});
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (count("rom sync echo=") == echoed) {
    if (count("fault withhold-sync") > withheld || Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Bytes echo;
  return rom.line.Read(echo, 1, 5000) ? echo[0] : 0;
}

TEST(SimOff, EchoesSyncOnlyAfterTheOperatorResets) {
  SimProcess sim({"--reset-after", "200"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  RawLine line(sim.LinkPath(), 115200, 2);
  ASSERT_TRUE(line.Ok());
  const auto start = Clock::now();
  int attempts = 0;
  std::size_t late = 0;
  EXPECT_EQ(Sync(line, 5000, &attempts, &late), 0x60);
  // Nothing can answer before the reset: a lower bound, whatever the speed.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_GT(attempts, 1);
  const auto lines = sim.TraceLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "state off reason=start");
  EXPECT_EQ(lines[2], "off first byte=42 reset-in-ms=200");
  // Only bytes sent after the reset are echoed, each once, and the line
  // carried every echo the box traced.
  EXPECT_EQ(sim.TraceMatching("rom sync echo=60").size(), 1u + late);
  EXPECT_EQ(sim.TraceMatching("state rom reason=operator-reset").size(), 1u);
}

TEST(SimOff, ProtocolProgramIsResetWhenTheHostSynchronisesAgain) {
  SimProcess sim({"--state", "protocol", "--reset-after", "100"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  RawLine line(sim.LinkPath(), 115200, 2);
  ASSERT_TRUE(line.Ok());
  int attempts = 0;
  EXPECT_EQ(Sync(line, 5000, &attempts), 0x60);
  EXPECT_GE(attempts, 3);
  EXPECT_TRUE(sim.WaitForTrace("protocol sync-bytes operator-reset-in-ms=100", 1000));
  EXPECT_TRUE(sim.WaitForTrace("state rom reason=operator-reset", 1000));
}

TEST(SimRom, WakeUpBurstDoesNotDerailTheLoader) {
  Rom rom;
  ASSERT_ROM(rom);
  // The burst makes one Write frame and a partial one; the host's pause
  // before the first sync byte drops the partial frame. The pause counts
  // from when the box has the burst.
  rom.line.Write(Bytes(10, 0x42));
  ASSERT_TRUE(rom.sim.WaitForTrace("rom write addr=42424242 len=4 data=42424242", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(8));
  EXPECT_EQ(SyncOnce(rom), 0x60);
  EXPECT_EQ(rom.sim.TraceMatching("rom drop partial-frame bytes=1 reason=gap").size(), 1u);
}

TEST(SimRom, WriteAndReadBlockFramesAtEveryDecomposition) {
  Rom rom;
  ASSERT_ROM(rom);
  // ww b8000000 1 goes out as 0x42, 00 00 00 B8, 01 00 00 00.
  rom.line.Write(Bytes{0x42, 0x00, 0x00, 0x00, 0xB8, 0x01, 0x00, 0x00, 0x00});
  EXPECT_TRUE(rom.sim.WaitForTrace("rom write addr=b8000000 len=4 data=01000000", 2000));
  // 100 bytes = 64 + 32 + 4, then read back with the same decomposition.
  Bytes data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3 + 1);
  WriteMemory(rom.line, 0xBFE00000, data);
  EXPECT_EQ(ReadMemory(rom.line, 0xBFE00000, data.size()), data);
  EXPECT_EQ(rom.sim.TraceMatching("rom write addr=bfe00000 len=64 ").size(), 1u);
  EXPECT_EQ(rom.sim.TraceMatching("rom write addr=bfe00040 len=32 ").size(), 1u);
  EXPECT_EQ(rom.sim.TraceMatching("rom write addr=bfe00060 len=4 data=").size(), 1u);
  EXPECT_EQ(rom.sim.TraceMatching("rom read addr=bfe00060 len=4 data=").size(), 1u);
  // The largest block, 32 KiB (0x4F / 0x3F).
  Bytes big(32768);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  WriteMemory(rom.line, 0x80010000, big);
  EXPECT_EQ(ReadMemory(rom.line, 0x80010000, big.size()), big);
}

TEST(SimRom, SdramIsGarbageUntilEachSetUpMethod) {
  struct Method {
    const char* name;
    std::uint32_t imageAddress;  // 0: the controller register write
  };
  for (const Method& m :
       {Method{"register write", 0}, Method{"sdram.abs image", 0xB8033000}, Method{"loader image", 0xBFE00800}}) {
    SCOPED_TRACE(m.name);
    Rom rom;
    ASSERT_ROM(rom);
    const Bytes word = {0x11, 0x22, 0x33, 0x44};
    WriteMemory(rom.line, 0xA0000108, word);
    EXPECT_NE(ReadMemory(rom.line, 0xA0000108, 4), word);
    if (m.imageAddress == 0) {
      WriteMemory(rom.line, 0xB8000000, {0x01, 0x00, 0x00, 0x00});
    } else {
      WriteMemory(rom.line, m.imageAddress,
                  ReadFile(ExamplePath(m.imageAddress == 0xB8033000 ? "images/sdram.abs" : "images/NURM_SW1.abs")));
      rom.line.Write(RunFrame(m.imageAddress));
    }
    WriteMemory(rom.line, 0xA0000108, word);
    EXPECT_EQ(ReadMemory(rom.line, 0xA0000108, 4), word);
    EXPECT_TRUE(rom.sim.WaitForTrace(m.imageAddress ? "result=sdram-ready" : "rom sdram ready by=register", 1000));
    EXPECT_EQ(rom.sim.TraceMatching("ignored=sdram-not-ready").size(), 1u);
    EXPECT_EQ(rom.sim.TraceMatching("garbage=sdram-not-ready").size(), 1u);
  }
}

TEST(SimRom, RunStartsTheProtocolProgramOnlyInUpgradeMode) {
  struct Case {
    const char* name;
    bool upload;
    std::uint8_t mode;
    const char* trace;
    const char* state;
  };
  for (const Case& c : {Case{"program and mode 0x51", true, 0x51, "result=protocol program=recognised", "protocol"},
                        Case{"mode byte not set", true, 0x00, "result=off reason=not-upgrade-mode", "off"},
                        Case{"no program uploaded", false, 0x51, "result=off reason=no-code", "off"}}) {
    SCOPED_TRACE(c.name);
    Rom rom;
    ASSERT_ROM(rom);
    WriteMemory(rom.line, 0xB8000000, {0x01, 0x00, 0x00, 0x00});
    if (c.upload) WriteMemory(rom.line, 0xA0000200, ReadFile(ExamplePath("hook.abs")));
    WriteMemory(rom.line, 0xA0000100, {c.mode});
    EXPECT_EQ(ReadMemory(rom.line, 0xA0000100, 1), Bytes{c.mode});
    rom.line.Write(RunFrame(0xA0000200));
    EXPECT_TRUE(rom.sim.WaitForTrace(std::string("rom run addr=a0000200 ") + c.trace, 2000));
    EXPECT_TRUE(rom.sim.WaitForTrace(std::string("state ") + c.state, 1000));
    if (std::string(c.state) == "protocol") {
      // The worker reopens the line with one stop bit and shakes hands.
      ASSERT_TRUE(rom.line.Configure(115200, 1));
      SimHost host(rom.sim.LinkPath());
      EXPECT_TRUE(host.Handshake());
    }
  }
}

TEST(SimRom, SyncFaultsAndStopBits) {
  {
    Rom rom({"--withhold-sync", "2"});
    ASSERT_ROM(rom);
    EXPECT_EQ(SyncOnce(rom), 0);
    EXPECT_EQ(SyncOnce(rom), 0);
    EXPECT_EQ(SyncOnce(rom), 0x60);
  }
  {
    Rom rom({"--garble-sync", "2"});
    ASSERT_ROM(rom);
    EXPECT_EQ(SyncOnce(rom), 0x9F);
    EXPECT_EQ(SyncOnce(rom), 0x9F);
    EXPECT_EQ(SyncOnce(rom), 0x60);
  }
  {
    // One stop bit is not how the host synchronises: no echo.
    Rom rom;
    ASSERT_ROM(rom);
    ASSERT_TRUE(rom.line.Configure(115200, 1));
    EXPECT_EQ(Sync(rom.line, 100), 0);
    EXPECT_TRUE(
        rom.sim.WaitForTrace("line mismatch at=sync baud=115200 stop-bits=1 expected-stop-bits=2 refused", 1000));
    ASSERT_TRUE(rom.line.Configure(115200, 2));
    EXPECT_EQ(Sync(rom.line, 2000), 0x60);
  }
}

TEST(SimRom, FrameCutShortByAHostPurgeIsDropped) {
  // A long header gap, so only the purge can end the partial frame.
  Rom rom({"--frame-gap", "10000"});
  ASSERT_ROM(rom);
  // The frame's first bytes go out behind a sync byte, in one write: a write
  // reaches the box's end of the pty in one piece, so once the echo is back
  // the box holds the three bytes too, and the purge cannot take them away
  // before the box has seen them.
  ASSERT_TRUE(rom.line.Write(Bytes{0x60, 0x42, 0x00, 0x00}));
  Bytes echo;
  ASSERT_TRUE(rom.line.Read(echo, 1, 5000));
  EXPECT_EQ(echo[0], 0x60);
  tcflush(rom.line.Fd(), TCOFLUSH);
  // The next frame only once the box has given up the cut one.
  ASSERT_TRUE(rom.sim.WaitForTrace("rom drop partial-frame bytes=3 reason=purge", 5000));
  WriteMemory(rom.line, 0xBFE00000, {1, 2, 3, 4});
  EXPECT_EQ(ReadMemory(rom.line, 0xBFE00000, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(rom.sim.TraceMatching("rom drop partial-frame bytes=3 reason=purge").size(), 1u);
}

}  // namespace
}  // namespace simtest
