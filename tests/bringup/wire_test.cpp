// Boot-loader frames on a real pty through the serial layer, with the test
// playing the box: exact bytes for blocks, scripts, code images and the
// project download, and the synchronisation loop.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bringup/boot_loader.h"
#include "bringup/bringup_state.h"
#include "bringup/code_image.h"
#include "bringup/monitor_script.h"
#include "bringup/project_download.h"
#include "bringup_fixture.h"
#include "link/serial_port.h"
#include "session/run_observer.h"
#include "session/shared_state.h"
#include "support/pty_pair.h"
#include "support/recording_observer.h"
#include "support/run_pieces.h"

using namespace stbflash;

namespace {

using namespace bringuptest;
using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;

const std::string kSyncStatus = "Synchronizing STBs ...\nPlease reset target!";

class BootWire : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pty.Ok());
    ASSERT_TRUE(m_dir.Ok());
    m_pieces.session.observer.store(&m_events);
    SharedState& settings = m_pieces.session.state;
    settings.m_strPortPath = m_pty.DevicePath();
    settings.m_strProjectDir = m_dir.Path();
    ShortenWaits(m_pieces.timing);
    ASSERT_EQ(PortOpen(m_pieces.port, m_pty.DevicePath(), 115200, kParityEven, 2), 0) << m_pieces.port.LastError();
  }

  // Everything the host has sent so far.
  Bytes Sent(int quietMs = 30) { return m_pty.PeerDrain(quietMs); }
  // Waits for `expected` to arrive, then checks that it came, and nothing
  // more.
  void ExpectSent(const Bytes& expected, const std::string& what = "") {
    Bytes got;
    m_pty.PeerReceive(expected.size(), got, 3000);
    got = Concat({got, Sent(20)});
    EXPECT_EQ(got, expected) << what;
  }
  const std::vector<DownloadItem>& DownloadList() const { return m_pieces.state.downloadList; }

  PtyPair m_pty;
  ProjectDir m_dir;
  stbtest::RecordingObserver m_events;  // outlives the pieces that report to it
  stbtest::BringupPieces m_pieces;
  BringupContext m_bringup = m_pieces.Context();
};

TEST_F(BootWire, WriteBlockGoesOutAsPowersOfTwo) {
  const Bytes data = Pattern(128);
  ASSERT_TRUE(WriteTargetMemory(m_bringup, data.data(), 0xA0001000, 100));
  ExpectSent(Concat({Frame(0x46, 0xA0001000, Slice(data, 0, 64)), Frame(0x45, 0xA0001040, Slice(data, 64, 32)),
                     Frame(0x42, 0xA0001060, Slice(data, 96, 4))}));

  ASSERT_TRUE(WriteTargetMemory(m_bringup, data.data(), 0x10, 4));
  ASSERT_TRUE(WriteTargetMemory(m_bringup, data.data(), 0x20, 128));
  ExpectSent(Concat({Frame(0x42, 0x10, Slice(data, 0, 4)), Frame(0x47, 0x20, data)}));
}

TEST_F(BootWire, ReadBlockCollectsTheAnswer) {
  m_pieces.timing.m_nReadByteMs = 1000;  // the answer is queued already; no need to be strict
  const Bytes answer = Pattern(6, 7);
  ASSERT_TRUE(m_pty.PeerSend(answer));
  Bytes buffer(6);
  ASSERT_TRUE(ReadTargetMemory(m_bringup, buffer.data(), 0xA0000100, 6));
  EXPECT_EQ(buffer, answer);
  ExpectSent(Concat({Frame(0x32, 0xA0000100), Frame(0x31, 0xA0000104)}));
}

TEST_F(BootWire, ReadStopsAtTheFirstMissingByte) {
  // Two of the first frame's four answer bytes come, then nothing.
  ASSERT_TRUE(m_pty.PeerSend(Bytes{1, 2}));
  Bytes buffer(5);
  const auto start = Clock::now();
  EXPECT_FALSE(ReadTargetMemory(m_bringup, buffer.data(), 0xA0000000, 5));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
  ExpectSent(Frame(0x32, 0xA0000000));  // the 1-byte frame never went out
}

TEST_F(BootWire, MonitorWordWriteIsTheSameWithEveryPrompt) {
  const Bytes expected = Frame(0x42, 0xB8000000, {0x01, 0x00, 0x00, 0x00});
  for (const char* line : {"ww b8000000 1", "ICE>ww b8000000 1", "iCe>ww b8000000 1", "(gdb) ww b8000000 1",
                           "?ww b8000000 1", "WW B8000000 0x1"}) {
    ASSERT_TRUE(ExecMonitorLine(m_bringup, line)) << line;
    ExpectSent(expected, line);
  }
  ASSERT_TRUE(ExecMonitorLine(m_bringup, "WH a0000000 1234"));
  ASSERT_TRUE(ExecMonitorLine(m_bringup, "wb a0000002 1ff"));
  ExpectSent(Concat({Frame(0x41, 0xA0000000, {0x34, 0x12}), Frame(0x40, 0xA0000002, {0xFF})}));
}

TEST_F(BootWire, MonitorReadSucceedsWithoutAnAnswer) {
  EXPECT_TRUE(ExecMonitorLine(m_bringup, "rw a0000000"));
  ExpectSent(Frame(0x32, 0xA0000000));
}

TEST_F(BootWire, ScriptRunsInFileOrderAndStopsAtAnUnknownWord) {
  m_dir.Write("sdram.ini", "[Run]\nz=ww b8000000 1\na=ICE>wh b8000004 2\nm=mw b8000008 3\nb=wb b800000c 4\n");
  EXPECT_EQ(RunSdramScript(m_bringup), kLoadSdramError);
  ExpectSent(Concat({Frame(0x42, 0xB8000000, {1, 0, 0, 0}), Frame(0x41, 0xB8000004, {2, 0})}));

  m_dir.Write("sdram.ini", "[run]\nz=ww b8000000 1\na=ICE>wh b8000004 2\n");
  EXPECT_EQ(RunSdramScript(m_bringup), kSuccess);
  ExpectSent(Concat({Frame(0x42, 0xB8000000, {1, 0, 0, 0}), Frame(0x41, 0xB8000004, {2, 0})}));
}

TEST_F(BootWire, ScriptFailuresThatSendNothing) {
  std::string tooLong = "[Run]\n";
  for (int i = 0; i < 101; ++i) tooLong.append("k").append(std::to_string(i)).append("=ww b8000000 1\n");
  const struct {
    const char* m_pszName;
    std::string m_strText;  // empty: no file
  } cases[] = {
      {"NoFile", ""},
      {"NoRunSection", "[Other]\nk=ww b8000000 1\n"},
      {"OnlyKeyEmpty", "[Run]\nk=\n"},
      {"MissingValueField", "[Run]\nk=ww b8000000\n"},
      {"MoreLinesThanTheListHolds", tooLong},
  };
  for (const auto& c : cases) {
    if (c.m_strText.empty()) {
      m_dir.Remove("sdram.ini");
    } else {
      m_dir.Write("sdram.ini", c.m_strText);
    }
    EXPECT_EQ(RunSdramScript(m_bringup), kLoadSdramError) << c.m_pszName;
    ExpectSent(Bytes{}, c.m_pszName);
  }
}

TEST_F(BootWire, CodeImageGoesOutIn128BytePiecesThenRunsAndProbes) {
  const Bytes image = Pattern(300);
  m_dir.WriteBytes("sdram.abs", image);
  m_pieces.timing.m_nReadByteMs = 1000;
  ASSERT_TRUE(m_pty.PeerSend(Pattern(128, 9)));  // the probe's read-back
  EXPECT_EQ(LoadCodeImage(m_bringup, "sdram.abs", kSdramImageAddress, kSdramProbeAddress), kSuccess);
  const std::uint32_t a = kSdramImageAddress;
  ExpectSent(Concat({Frame(0x47, a, Slice(image, 0, 128)), Frame(0x47, a + 128, Slice(image, 128, 128)),
                     Frame(0x45, a + 256, Slice(image, 256, 32)), Frame(0x43, a + 288, Slice(image, 288, 8)),
                     Frame(0x42, a + 296, Slice(image, 296, 4)), Bytes{0x50, 0x00, 0x30, 0x03, 0xB8},
                     Frame(0x47, 0xA0000108, Slice(image, 0, 128)), Frame(0x37, 0xA0000108)}));
}

TEST_F(BootWire, ShortImageProbesWithWhatItHas) {
  const Bytes image = Pattern(20);
  m_dir.WriteBytes("NURM_SW1.abs", image);
  EXPECT_EQ(LoadCodeImage(m_bringup, "NURM_SW1.abs", kLoaderImageAddress, kSdramProbeAddress), kSuccess);
  ExpectSent(Concat({Frame(0x44, kLoaderImageAddress, Slice(image, 0, 16)),
                     Frame(0x42, kLoaderImageAddress + 16, Slice(image, 16, 4)), Bytes{0x50, 0x00, 0x08, 0xE0, 0xBF},
                     Frame(0x44, 0xA0000108, Slice(image, 0, 16)), Frame(0x42, 0xA0000118, Slice(image, 16, 4)),
                     Frame(0x37, 0xA0000108)}));
}

TEST_F(BootWire, MissingImageSendsNothing) {
  EXPECT_EQ(LoadCodeImage(m_bringup, "sdram.abs", kSdramImageAddress, kSdramProbeAddress), kLoadSdramError);
  ExpectSent(Bytes{});
}

std::unique_ptr<ProjectRecord> OneFileProject(std::uint32_t runAddr, const std::string& path, int type = 1,
                                              std::uint32_t addr = 0) {
  auto record = std::make_unique<ProjectRecord>();
  record->m_nRunAddr = runAddr;
  record->m_nFileNum = 1;
  record->m_files[0].m_nType = type;
  record->m_files[0].m_nAddr = addr == 0 ? runAddr : addr;
  record->m_files[0].m_strPath = path;
  return record;
}

TEST_F(BootWire, DownloadSendsTheRunAddressFileIn128BytePieces) {
  const Bytes hook = Pattern(200);
  m_dir.WriteBytes("hook.abs", hook);
  auto record = OneFileProject(0xA0000200, m_dir.File("hook.abs"));
  EXPECT_EQ(DownloadProjectFiles(m_bringup, *record), DownloadOutcome::kCompleted);
  ExpectSent(Concat({Frame(0x47, 0xA0000200, Slice(hook, 0, 128)), Frame(0x46, 0xA0000280, Slice(hook, 128, 64)),
                     Frame(0x43, 0xA00002C0, Slice(hook, 192, 8))}));
  ASSERT_EQ(DownloadList().size(), 1u);
  EXPECT_EQ(DownloadList()[0].m_nLength, 200u);
}

TEST_F(BootWire, DownloadAcrossAPageBoundaryKeepsEveryByte) {
  const Bytes hook = Pattern(300, 3);
  m_dir.WriteBytes("hook.abs", hook);
  const std::uint32_t start = 0xA03FFF80;  // 128 bytes before a 4 MiB boundary, then 172 after it
  auto record = OneFileProject(start, m_dir.File("hook.abs"));
  // Stale bytes from an earlier attempt must be overwritten.
  std::uint32_t available = 0;
  *m_pieces.store.Locate(0xA0400000, &available) = 0xEE;
  EXPECT_EQ(DownloadProjectFiles(m_bringup, *record), DownloadOutcome::kCompleted);
  ExpectSent(Concat({Frame(0x47, start, Slice(hook, 0, 128)), Frame(0x47, start + 128, Slice(hook, 128, 128)),
                     Frame(0x45, start + 256, Slice(hook, 256, 32)), Frame(0x43, start + 288, Slice(hook, 288, 8)),
                     Frame(0x42, start + 296, Slice(hook, 296, 4))}));
}

TEST_F(BootWire, DownloadOutcomesWithoutSending) {
  m_dir.WriteBytes("hook.abs", Pattern(10));
  auto badType = OneFileProject(0xA0000200, m_dir.File("hook.abs"));
  badType->m_nFileNum = 2;
  badType->m_files[1].m_nType = 2;
  badType->m_files[1].m_nAddr = 0xA0400000;
  EXPECT_EQ(DownloadProjectFiles(m_bringup, *badType), DownloadOutcome::kBadFileType);

  EXPECT_EQ(DownloadProjectFiles(m_bringup, *OneFileProject(0xA0000200, m_dir.File("absent.abs"))),
            DownloadOutcome::kReadFailed);

  // A file elsewhere is neither opened nor sent, so it may be missing; a
  // Type 3 entry is skipped too.
  auto elsewhere = OneFileProject(0xA0000200, m_dir.File("absent.abs"), 1, 0xA0400000);
  elsewhere->m_nFileNum = 2;
  elsewhere->m_files[1].m_nType = 3;
  elsewhere->m_files[1].m_nAddr = 0xFFFFFFFF;
  EXPECT_EQ(DownloadProjectFiles(m_bringup, *elsewhere), DownloadOutcome::kCompleted);
  EXPECT_TRUE(DownloadList().empty());

  // A run address without the 0xA0000000 bits: the file is read, never sent.
  EXPECT_EQ(DownloadProjectFiles(m_bringup, *OneFileProject(0x00000200, m_dir.File("hook.abs"))),
            DownloadOutcome::kCompleted);
  ASSERT_EQ(DownloadList().size(), 1u);
  EXPECT_EQ(DownloadList()[0].m_nAddress, 0xA0000200u);

  m_pieces.session.SetCancelFlag(1);
  EXPECT_EQ(DownloadProjectFiles(m_bringup, *OneFileProject(0xA0000200, m_dir.File("hook.abs"))),
            DownloadOutcome::kCancelled);
  ExpectSent(Bytes{});
}

TEST_F(BootWire, CancelDuringDownloadStopsAfterTheCurrentPiece) {
  constexpr std::uint32_t kPieces = 64;
  const Bytes hook = Pattern(kPieces * 128);
  m_dir.WriteBytes("hook.abs", hook);
  auto record = OneFileProject(0xA0000200, m_dir.File("hook.abs"));
  m_pieces.timing.m_nPieceGapMs = 10;
  Bytes first;
  std::thread operatorThread([&] {
    m_pty.PeerReceive(5 + 128, first);
    m_pieces.session.SetCancelFlag(1);
  });
  EXPECT_EQ(DownloadProjectFiles(m_bringup, *record), DownloadOutcome::kCancelled);
  operatorThread.join();
  // Whole pieces only, the first ones in order, and not all of them: the
  // piece under way when the flag was set went out whole, nothing after it.
  const Bytes sent = Concat({first, Sent()});
  ASSERT_EQ(sent.size() % 133, 0u);
  const std::uint32_t count = static_cast<std::uint32_t>(sent.size() / 133);
  EXPECT_LT(count, kPieces);
  Bytes expected;
  for (std::uint32_t i = 0; i < count; ++i)
    expected = Concat({expected, Frame(0x47, 0xA0000200 + 128 * i, Slice(hook, 128 * i, 128))});
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(m_pieces.session.GetCancelFlag(), 1);  // left for the failure report to clear
}

TEST_F(BootWire, SyncOpensWithTwoStopBitsAndEndsOnTheEcho) {
  PortClose(m_pieces.port);
  std::atomic<bool> synced{false};
  std::thread box([&] {
    // Swallow the wake-up burst and a few sync bytes, as a box still in
    // reset would, then echo every sync byte until the host is through (an
    // echo that comes too late for its byte just makes the host try again).
    int syncBytes = 0;
    while (!synced.load()) {
      Bytes byte;
      if (!m_pty.PeerReceive(1, byte, 50)) continue;
      if (byte[0] == kSyncByte && ++syncBytes >= 5) m_pty.PeerSend(Bytes{kSyncByte});
    }
  });
  EXPECT_EQ(SyncTarget(m_bringup), kSuccess);
  synced.store(true);
  box.join();
  EXPECT_EQ(m_events.Statuses(RunStep::kSynchronise), Texts{kSyncStatus});
  EXPECT_TRUE(m_events.StepDone(RunStep::kSynchronise));
  termios settings{};
  ASSERT_EQ(tcgetattr(m_pty.DeviceFd(), &settings), 0);
  EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
}

// A box behind a slow adapter: every echo comes 10 ms after its sync byte,
// so the host has sent more sync bytes by the time the first echo arrives,
// and the box echoes those too. None of them may be taken for the answer
// of the first Read block.
TEST_F(BootWire, SyncLetsLateEchoesInBeforeTheFirstRead) {
  PortClose(m_pieces.port);
  m_pieces.timing.m_nSyncQuietMs = 200;  // well above the box's 10 ms, whatever the machine's load
  m_pieces.timing.m_nReadByteMs = 1000;
  std::atomic<int> echoes{0};
  std::thread box([&] {
    int syncBytes = 0;
    Bytes byte;
    // Until the host has been quiet for a while after the last echo.
    while (m_pty.PeerReceive(1, byte, echoes.load() > 0 ? 300 : 3000)) {
      if (byte[0] != kSyncByte || ++syncBytes < 3) continue;  // burst, and the box still in reset
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      m_pty.PeerSend(Bytes{kSyncByte});
      ++echoes;
    }
  });
  EXPECT_EQ(SyncTarget(m_bringup), kSuccess);
  box.join();
  ASSERT_GE(echoes.load(), 2) << "the host did not run ahead of the echoes";

  const Bytes answer{0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(m_pty.PeerSend(answer));
  Bytes buffer(4);
  ASSERT_TRUE(ReadTargetMemory(m_bringup, buffer.data(), 0xA0000000, 4));
  EXPECT_EQ(buffer, answer);
}

TEST_F(BootWire, SyncWithoutAnyEchoEndsOnlyOnCancel) {
  PortClose(m_pieces.port);
  std::thread operatorThread([&] {
    Bytes seen;
    m_pty.PeerReceive(kWakeBurstLength + 20, seen, 3000);  // burst, then sync bytes keep coming
    m_pieces.session.SetCancelFlag(1);
  });
  EXPECT_EQ(SyncTarget(m_bringup), kUserCancel);
  operatorThread.join();
  EXPECT_FALSE(m_events.StepDone(RunStep::kSynchronise));
}

TEST_F(BootWire, SyncSendsTheWakeBurstBeforeSyncBytes) {
  PortClose(m_pieces.port);
  Bytes first;
  std::thread operatorThread([&] {
    Bytes byte;
    while (m_pty.PeerReceive(1, byte, 3000)) {
      first.push_back(byte[0]);
      if (byte[0] != kWakeByte) break;
    }
    m_pieces.session.SetCancelFlag(1);
  });
  EXPECT_EQ(SyncTarget(m_bringup), kUserCancel);
  operatorThread.join();
  // The purge right after the burst may take some of it off a pty before
  // the box side read it; what arrives is part of it, then sync bytes.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), kSyncByte);
  EXPECT_LE(first.size(), kWakeBurstLength + 1);
}

TEST_F(BootWire, SyncReportsAPortThatWillNotOpen) {
  PortClose(m_pieces.port);
  m_pieces.session.state.m_strPortPath = "/dev/stbflash-no-such-port";
  EXPECT_EQ(SyncTarget(m_bringup), kCannotOpenPort);
  EXPECT_EQ(m_events.Statuses(RunStep::kSynchronise), Texts{kSyncStatus});
  EXPECT_FALSE(m_events.StepDone(RunStep::kSynchronise));
}

}  // namespace
