// The connect sequence against the real stbsim, started OFF: the operator
// "resets" the box shortly after the first byte, then the loader answers.
// Checked on what the box saw (its trace), on what the pages show, and, for
// a full connect, on the worker's dump of the box's flash.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/run_threads.h"
#include "bringup/boot_loader.h"
#include "bringup/bringup_paths.h"
#include "bringup/bringup_state.h"
#include "bringup_fixture.h"
#include "link/serial_port.h"
#include "operations/handshake.h"
#include "run/connect_sequence.h"
#include "session/shared_state.h"
#include "support/recording_reporter.h"
#include "support/sim_process.h"

namespace {

using namespace bringuptest;

constexpr int kRunLimitMs = 60000;  // a whole run; generous for sanitizer builds
constexpr std::size_t kFlashSize = 128 * 1024;
const std::string kExamples = STBFLASH_EXAMPLES;

const char* const kScript =
    "[Run]\n"
    "plain=ww b8000000 1\n"
    "ice=ICE>ww b8000000 1\n"
    "gdb=(gdb) ww b8000000 1\n"
    "ask=?ww b8000000 1\n"
    "half=WH b8000004 1234\n"
    "check=rw a0000000\n";

std::string Project(const std::string& files = "FileNum=1\n[File0]\nFile=hook.abs\nType=1\nAddr=a0000200\n",
                    const std::string& autoRun = "[AutoRun]\nwatchdog=WM b8000100 5\n") {
  return "[Project]\nRunMode=1\nInitMode=0\nRunAddr=a0000200\nReadBufCodeAddr=a0100000\n" + files + autoRun;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Failure(const char* text) { return std::string(text) + "\n\nClick \"Back\" to try again."; }

class ConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    m_savedHandshake = HandshakeTiming();
    HandshakeTiming().settleMs = 50;
    // The box answers at once; a loaded machine (sanitizer builds, parallel
    // tests) must not turn a late answer byte into a failed step.
    BringupTiming().m_nReadByteMs = 1000;
    BringupState().m_bLoaderImagePresent.store(0);
    SetCancelFlag(0);
    SetReporter(&m_report);
    while (OpenBurnEvent().WaitFor(0)) {
    }
    Shared().m_nOperation = 1;  // a data dump: the worker ends by itself
    Shared().m_strFileName = m_dir.File("dump.bin");
    m_flash = Pattern(kFlashSize, 5);
    // A project whose protocol program is 200 bytes: the sample program's
    // head, which the box recognises.
    m_dir.WriteBytes("hook.abs", Slice(ReadFile(kExamples + "/hook.abs"), 0, 200));
    m_dir.Write("flashburn.ini", Project());
  }
  void TearDown() override {
    if (RunThreadsActive() > 0) {
      SetCancelFlag(1);
      OpenBurnEvent().Signal();
    }
    EXPECT_TRUE(WaitRunThreadsIdle(kRunLimitMs));
    PortClose();
    SetReporter(nullptr);
    HandshakeTiming() = m_savedHandshake;
    SetCancelFlag(0);
    BringupState().m_bLoaderImagePresent.store(0);
    Shared().m_strFileName.clear();
    Shared().m_nOperation = 0;
  }

  void StartSim(std::vector<std::string> args = {"--reset-after", "30"}) {
    SimProcess::Options options;
    options.args = std::move(args);
    options.flashPath = m_dir.File("flash.bin");
    m_dir.WriteBytes("flash.bin", m_flash);
    m_sim = std::make_unique<SimProcess>(options);
    ASSERT_TRUE(m_sim->Ok()) << m_sim->Error();
    SetPreferredPort(m_sim->LinkPath());
    Shared().m_nPortSel = 0;
    Shared().m_strPortPath = m_sim->LinkPath();
  }

  // What the sheet does on entering the Transfer page.
  void StartConnect() {
    OpenBurnEvent();
    Shared().m_bBusy.store(1);
    StartConnectThread();
  }
  // Runs one attempt to its end (the worker's too) and returns the failure
  // text shown, "" for none.
  std::string Run() {
    StartConnect();
    EXPECT_TRUE(WaitRunThreadsIdle(kRunLimitMs)) << m_report.Describe();
    return m_report.Text(kCtlFailureText);
  }

  // The calls and the box's trace, for failure messages.
  std::string Describe() const {
    std::string out = m_report.Describe() + "--- trace\n";
    for (const std::string& line : m_sim->TraceLines()) out += line.substr(0, 160) + "\n";
    return out;
  }
  // Trace lines of the loader's frames, "rom ..." without the data.
  std::vector<std::string> Rom(const std::string& needle) const { return m_sim->TraceMatching(needle); }
  bool Saw(const std::string& needle) const { return !m_sim->TraceMatching(needle).empty(); }
  // Index of the first trace line containing `needle`, -1 when none.
  int IndexOf(const std::string& needle) const {
    const std::vector<std::string> lines = m_sim->TraceLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  ProjectDir m_dir;
  FastTiming m_timing;
  stbtest::RecordingReporter m_report;
  std::unique_ptr<SimProcess> m_sim;
  HandshakeLimits m_savedHandshake;
  Bytes m_flash;
};

// ---------------------------------------------------------------- success

struct MethodCase {
  const char* m_pszName;
  std::vector<std::string> m_files;  // set-up files beside the project
};
// Shown by the case name in test listings and failures.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.m_pszName; }

class FullConnect : public ConnectTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(FullConnect, FromResetToTheWorkersDump) {
  for (const std::string& file : GetParam().m_files) {
    if (file == "sdram.ini") {
      m_dir.Write(file, kScript);
    } else {
      std::filesystem::copy_file(kExamples + "/images/" + file, m_dir.File(file));
    }
  }
  StartSim();
  EXPECT_EQ(Run(), "") << Describe();

  // Synchronised with two stop bits (the box refuses a sync byte otherwise).
  EXPECT_TRUE(Saw("rom sync echo=60"));
  EXPECT_FALSE(Saw("line mismatch at=sync"));
  EXPECT_EQ(m_report.TextHistory(kCtlStatus1).front(), "Synchronizing STBs ...\nPlease reset target!");

  const std::string name = GetParam().m_pszName;
  if (name == "LoaderImageBeatsTheScript") {
    // The memory test ran during synchronisation, before the image went in.
    const int test = IndexOf("rom write addr=bfe00000 len=4 data=ffffffff");
    ASSERT_GE(test, 0);
    EXPECT_LT(IndexOf("rom read addr=bfe00000 len=4"), test);
    EXPECT_LT(test, IndexOf("rom write addr=bfe00800 len=128"));
    EXPECT_TRUE(Saw("rom run addr=bfe00800 result=sdram-ready"));
    EXPECT_FALSE(Saw("addr=b8000000")) << "the script must not run";
    EXPECT_EQ(BringupState().m_bLoaderImagePresent.load(), 1);
  } else if (name == "ScriptBeatsTheSdramImage") {
    // ww b8000000 1 is the same frame with and without each prompt.
    EXPECT_EQ(Rom("rom write addr=b8000000").size(), 4u);
    EXPECT_EQ(Rom("rom write addr=b8000000 len=4 data=01000000").size(), 4u);
    EXPECT_TRUE(Saw("rom write addr=b8000004 len=2 data=3412"));
    EXPECT_TRUE(Saw("rom read addr=a0000000 len=4"));
    EXPECT_FALSE(Saw("addr=b8033000")) << "the SDRAM image must not run";
  } else {
    // 300 bytes: 128 + 128 + 44, the last piece as 32 + 8 + 4.
    const std::vector<std::string> writes = Rom("rom write addr=b803");
    ASSERT_EQ(writes.size(), 5u);
    const char* expected[] = {"addr=b8033000 len=128", "addr=b8033080 len=128", "addr=b8033100 len=32",
                              "addr=b8033120 len=8", "addr=b8033128 len=4"};
    for (int i = 0; i < 5; ++i) EXPECT_NE(writes[i].find(expected[i]), std::string::npos) << writes[i];
    EXPECT_TRUE(Saw("rom run addr=b8033000 result=sdram-ready"));
    EXPECT_TRUE(Saw("rom write addr=a0000108 len=128"));
    EXPECT_TRUE(Saw("rom read addr=a0000108 len=128"));
  }

  // The 200-byte program: 128 + 72, as frames of 128, 64 and 8 bytes.
  const std::vector<std::string> program = Rom("rom write addr=a00002");
  ASSERT_EQ(program.size(), 3u);
  EXPECT_NE(program[0].find("addr=a0000200 len=128 data=53544253494d"), std::string::npos) << program[0];
  EXPECT_NE(program[1].find("addr=a0000280 len=64"), std::string::npos) << program[1];
  EXPECT_NE(program[2].find("addr=a00002c0 len=8"), std::string::npos) << program[2];
  // The memory setting (0, then 5, each verified), the mode byte, the start.
  EXPECT_EQ(Rom("rom write addr=b8000100 len=4").size(), 2u);
  EXPECT_TRUE(Saw("rom read addr=b8000100 len=4 data=05000000"));
  EXPECT_TRUE(Saw("rom write addr=a0000100 len=1 data=51"));
  EXPECT_TRUE(Saw("rom read addr=a0000100 len=1 data=51"));
  EXPECT_TRUE(Saw("rom run addr=a0000200 result=protocol program=recognised"));

  // The worker took over on the reopened port and did its job.
  EXPECT_TRUE(Saw("handshake answered=same"));
  EXPECT_EQ(ReadFile(m_dir.File("dump.bin")), m_flash);
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  // The "Done" mark of the sync line was shown, then hidden for the worker.
  std::vector<int> done;
  for (const stbtest::ReportCall& call : m_report.Calls(stbtest::ReportCall::kShow, kCtlDone1)) done.push_back(call.a);
  ASSERT_GE(done.size(), 2u);
  EXPECT_EQ(done[0], 1);
  EXPECT_EQ(done[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, FullConnect,
                         testing::Values(MethodCase{"LoaderImageBeatsTheScript", {"NURM_SW1.abs", "sdram.ini"}},
                                         MethodCase{"ScriptBeatsTheSdramImage", {"sdram.ini", "sdram.abs"}},
                                         MethodCase{"SdramImage", {"sdram.abs"}}),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// ---------------------------------------------------------------- failures

TEST_F(ConnectTest, CancelWhileTheBoxIsNotYetResetEndsSynchronisation) {
  m_dir.Write("sdram.ini", kScript);
  StartSim({"--reset-after", "60000"});
  StartConnect();
  ASSERT_TRUE(m_sim->WaitForTrace("off first byte", 10000)) << Describe();
  SetCancelFlag(1);
  ASSERT_TRUE(WaitRunThreadsIdle(kRunLimitMs));
  EXPECT_EQ(m_report.Text(kCtlFailureText), Failure("User cancel connecting."));
  EXPECT_FALSE(m_report.Visible(kCtlDone1));
  EXPECT_EQ(m_report.WizardFlags(), kButtonBack);
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  EXPECT_EQ(GetCancelFlag(), 0);
}

TEST_F(ConnectTest, MissingProjectFileIsNoticedAfterSyncAndSdramSetUp) {
  m_dir.Write("sdram.ini", kScript);
  m_dir.Remove("flashburn.ini");
  StartSim();
  EXPECT_EQ(Run(), Failure("Unable Open project File."));
  EXPECT_TRUE(m_report.Visible(kCtlDone1));
  EXPECT_TRUE(Saw("rom sync echo=60"));
  EXPECT_TRUE(Saw("rom read addr=a0000000 len=4"));  // the script's last line
  EXPECT_FALSE(Saw("addr=a00002")) << "nothing of the project may go out";
}

TEST_F(ConnectTest, CancelDuringTheProjectDownload) {
  m_dir.Write("sdram.ini", kScript);
  m_dir.WriteBytes("hook.abs", Pattern(256 * 1024));  // 2048 pieces, at least 4 s
  StartSim();
  StartConnect();
  ASSERT_TRUE(m_sim->WaitForTrace("rom write addr=a0000200", 20000)) << Describe();
  SetCancelFlag(1);
  ASSERT_TRUE(WaitRunThreadsIdle(kRunLimitMs));
  EXPECT_EQ(m_report.Text(kCtlFailureText), Failure("User cancel download."));
  EXPECT_LT(Rom("len=128 data=").size(), 2048u) << "every piece went out";
  EXPECT_FALSE(Saw("addr=a0000100")) << "no mode byte after a cancel";
}

struct FailureCase {
  const char* m_pszName;
  const char* m_pszScript;   // sdram.ini
  std::string m_strProject;  // flashburn.ini
  bool m_bRemoveHook;
  const char* m_pszMessage;
};
// Shown by the case name in test listings and failures.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.m_pszName; }

class ConnectFailure : public ConnectTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailure, ShowsItsTextAndLeavesOnlyBack) {
  const FailureCase& c = GetParam();
  m_dir.Write("sdram.ini", c.m_pszScript);
  m_dir.Write("flashburn.ini", c.m_strProject);
  if (c.m_bRemoveHook) m_dir.Remove("hook.abs");
  StartSim();
  EXPECT_EQ(Run(), Failure(c.m_pszMessage));
  EXPECT_EQ(m_report.WizardFlags(), kButtonBack);
  EXPECT_TRUE(m_report.Enabled(kButtonBack));
  EXPECT_FALSE(m_report.Enabled(kButtonNext, true));
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  EXPECT_FALSE(Saw("state protocol")) << "the worker must not start";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectFailure,
    testing::Values(FailureCase{"ScriptLineUnknown", "[Run]\nenable=ww b8000000 1\nbad=mw b8000008 1\n", Project(),
                                false, "Initialize STB sdram is failed."},
                    FailureCase{"RunAddrMissing", kScript, "[Project]\nRunMode=1\nInitMode=0\nFileNum=0\n", false,
                                "Unable Open project File."},
                    FailureCase{"FileTypeTwo", kScript,
                                Project("FileNum=2\n[File0]\nFile=hook.abs\nType=1\nAddr=a0000200\n[File1]\nType=2\n"),
                                false, "The file type in Project is error."},
                    FailureCase{"ProgramFileMissing", kScript, Project(), true, "Read raw file fail."},
                    FailureCase{"MemorySettingNotWm", kScript,
                                Project("FileNum=1\n[File0]\nFile=hook.abs\nType=1\nAddr=a0000200\n",
                                        "[AutoRun]\nwatchdog=ww b8000100 5\n"),
                                false, "Set stb memory error."},
                    // Without the enable write SDRAM stays down: writes there are lost and
                    // the mode byte reads back as garbage.
                    FailureCase{"SdramNeverEnabled", "[Run]\ncheck=rw a0000000\n",
                                Project("FileNum=1\n[File0]\nFile=hook.abs\nType=1\nAddr=a0000200\n", ""), false,
                                "Set upgrade mode error."}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

TEST_F(ConnectTest, PortThatWillNotOpen) {
  m_dir.Write("sdram.ini", kScript);
  Shared().m_strPortPath = "/dev/stbflash-no-such-port";
  // The reason follows the text, as its own paragraph.
  EXPECT_EQ(Run(), Failure("Opening serial port is failed.") + "\n\n/dev/stbflash-no-such-port: no such device");
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
}

// The connect thread's pause before the Run frame (the only pause of this
// length in the sequence) is held until the test has taken the box away.
constexpr std::uint32_t kHeldPauseMs = 333;
std::atomic<int> g_nHeldPause{0};  // 0 not reached, 1 reached, 2 released

void HoldPauseBeforeRun(std::uint32_t ms) {
  if (ms != kHeldPauseMs) return;
  g_nHeldPause.store(1);
  g_nHeldPause.notify_all();
  g_nHeldPause.wait(1);
}

struct PauseHookGuard {
  explicit PauseHookGuard(PauseHook hook) { SetPauseHook(hook); }
  ~PauseHookGuard() { SetPauseHook(nullptr); }
};

TEST_F(ConnectTest, RunFrameThatCannotBeWritten) {
  m_dir.Write("sdram.ini", kScript);
  BringupTiming().m_nBeforeRunMs = kHeldPauseMs;
  g_nHeldPause.store(0);
  PauseHookGuard hook(HoldPauseBeforeRun);
  StartSim();
  StartConnect();
  // The box goes away between the mode byte and the Run frame: once the host
  // has read the mode byte back and pauses before the Run frame (or the run
  // ended without getting there).
  while (g_nHeldPause.load() == 0 && !WaitRunThreadsIdle(10)) {
  }
  const bool reached = g_nHeldPause.load() == 1;
  if (reached) m_sim->Stop();
  g_nHeldPause.store(2);
  g_nHeldPause.notify_all();
  ASSERT_TRUE(reached) << Describe();
  ASSERT_TRUE(WaitRunThreadsIdle(kRunLimitMs));
  // The step's text, and below it why: the box side of the line is gone.
  EXPECT_EQ(m_report.Text(kCtlFailureText),
            Failure("Download hook file fail.") + "\n\n" + m_sim->LinkPath() +
                ": the line hung up: the device was unplugged or the other side closed it");
}

TEST_F(ConnectTest, NoSdramSetUpFileIsReportedBeforeThePortOpens) {
  StartSim();
  EXPECT_EQ(Run(), "Can not find NURM_SW1.abs, sdram.ini or sdram.abs in " + m_dir.Path() +
                       ".\n\nClick \"Back\" to try again.");
  EXPECT_EQ(m_report.WizardFlags(), kButtonBack);
  EXPECT_TRUE(m_report.TextHistory(kCtlStatus1).empty()) << "synchronisation must not start";
  EXPECT_FALSE(Saw("off first byte"));
}

// With no folder named, the text names every folder the files were looked
// for in: the program's own, then the user's.
TEST_F(ConnectTest, MissingFilesNameTheFoldersLookedIn) {
  const std::string config = m_dir.File("config");
  EnvGuard xdg("XDG_CONFIG_HOME", config.c_str());
  Shared().m_strProjectDir.clear();
  EXPECT_EQ(Run(), "Can not find NURM_SW1.abs, sdram.ini or sdram.abs in " + ProgramFolder() + " or " + config +
                       "/stbflash.\n\nClick \"Back\" to try again.");
}

TEST_F(ConnectTest, ExitCodes) {
  EXPECT_EQ(ConnectThreadProc(), kLoadSdramError);  // no set-up file
  m_dir.Write("sdram.ini", kScript);
  Shared().m_strPortPath = "/dev/stbflash-no-such-port";
  EXPECT_EQ(ConnectThreadProc(), 1);
}

}  // namespace
