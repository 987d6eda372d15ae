// The connect sequence against the real stbsim, started OFF: the operator
// "resets" the box shortly after the first byte, then the loader answers.
// Checked on what the box saw (its trace), on what the run reported to its
// observer, and, for a full connect, on the worker's dump of the box's flash.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bringup/boot_loader.h"
#include "bringup/bringup_paths.h"
#include "bringup/bringup_state.h"
#include "bringup_fixture.h"
#include "link/serial_port.h"
#include "run/run.h"
#include "session/run_observer.h"
#include "session/shared_state.h"
#include "support/recording_observer.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace {

using namespace bringuptest;
using stbtest::RunEvent;
using Texts = std::vector<std::string>;

constexpr std::uint32_t kRunLimitMs = 60000;  // a whole run; generous for sanitizer builds
constexpr std::size_t kFlashSize = 128 * 1024;
const std::string kExamples = STBFLASH_EXAMPLES;
const std::string kSyncStatus = "Synchronizing STBs ...\nPlease reset target!";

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

std::string Failure(const std::string& text) { return text + "\n\nClick \"Back\" to try again."; }

// Index of the first event of `kind` (of `step` when given); -1 when none.
int IndexOfEvent(const std::vector<RunEvent>& events, RunEvent::Kind kind, std::optional<RunStep> step = std::nullopt) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == kind && (!step || events[i].step == *step)) return static_cast<int>(i);
  }
  return -1;
}

class ConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.Ok());
    SharedState& settings = m_run.Settings();
    settings.m_strProjectDir = m_dir.Path();
    settings.m_nBaudRate = 115200;
    settings.m_nParity = kParityEven;
    settings.m_nOperation = 1;  // a data dump: the worker ends by itself
    settings.m_strFileName = m_dir.File("dump.bin");
    ShortenWaits(m_run.BringupTimes());
    // The box answers at once; a loaded machine (sanitizer builds, parallel
    // tests) must not turn a late answer byte into a failed step.
    m_run.BringupTimes().m_nReadByteMs = 1000;
    m_run.Handshake().settleMs = 50;
    m_flash = Pattern(kFlashSize, 5);
    // A project whose protocol program is 200 bytes: the sample program's
    // head, which the box recognises.
    m_dir.WriteBytes("hook.abs", Slice(ReadFile(kExamples + "/hook.abs"), 0, 200));
    m_dir.Write("flashburn.ini", Project());
  }
  void TearDown() override {
    if (m_run.ThreadsRunning()) {
      m_run.Cancel();
      m_run.Decline();
    }
    EXPECT_TRUE(m_run.WaitEnded(kRunLimitMs)) << Describe();
  }

  void StartSim(std::vector<std::string> args = {"--reset-after", "30"}) {
    SimProcess::Options options;
    options.args = std::move(args);
    options.flashPath = m_dir.File("flash.bin");
    m_dir.WriteBytes("flash.bin", m_flash);
    m_sim = std::make_unique<SimProcess>(options);
    ASSERT_TRUE(m_sim->Ok()) << m_sim->Error();
    m_run.Settings().m_strPortPath = m_sim->LinkPath();
  }

  // Runs one attempt to its end (the worker's too) and returns the failure
  // text reported, "" for none.
  std::string Run() {
    m_run.Start();
    EXPECT_TRUE(m_run.WaitEnded(kRunLimitMs)) << Describe();
    return m_events.Failure();
  }

  // The run's events and the box's trace, for failure messages.
  std::string Describe() const {
    std::string out = m_events.Describe();
    if (!m_sim) return out;
    out += "--- trace\n";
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
  // A failed connect: reported once, the run over and not busy, the worker
  // never started.
  void ExpectFailedRun() {
    EXPECT_EQ(m_events.Of(RunEvent::kFailure).size(), 1u) << m_events.Describe();
    EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(false));
    EXPECT_TRUE(m_events.Of(RunEvent::kHandOver).empty());
    EXPECT_TRUE(m_events.Statuses(RunStep::kSerialTest).empty());
    EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
  }

  ProjectDir m_dir;
  stbtest::RecordingObserver m_events;  // outlives the run
  std::unique_ptr<SimProcess> m_sim;
  BoxRun m_run{&m_events};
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
  EXPECT_EQ(m_events.Statuses(RunStep::kSynchronise), Texts{kSyncStatus});

  const std::string name = GetParam().m_pszName;
  if (name == "LoaderImageBeatsTheScript") {
    // The memory test ran during synchronisation, before the image went in.
    const int test = IndexOf("rom write addr=bfe00000 len=4 data=ffffffff");
    ASSERT_GE(test, 0);
    EXPECT_LT(IndexOf("rom read addr=bfe00000 len=4"), test);
    EXPECT_LT(test, IndexOf("rom write addr=bfe00800 len=128"));
    EXPECT_TRUE(Saw("rom run addr=bfe00800 result=sdram-ready"));
    EXPECT_FALSE(Saw("addr=b8000000")) << "the script must not run";
    EXPECT_EQ(m_run.Bringup().state.m_bLoaderImagePresent.load(), 1);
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
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(true)) << m_events.Describe();
  // Synchronisation was done, then the line was handed to the worker.
  const std::vector<RunEvent> events = m_events.Events();
  const int synced = IndexOfEvent(events, RunEvent::kStepDone, RunStep::kSynchronise);
  ASSERT_GE(synced, 0) << m_events.Describe();
  EXPECT_GT(IndexOfEvent(events, RunEvent::kHandOver), synced) << m_events.Describe();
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
  m_run.Start();
  ASSERT_TRUE(m_sim->WaitForTrace("off first byte", 10000)) << Describe();
  m_run.Cancel();
  ASSERT_TRUE(m_run.WaitEnded(kRunLimitMs)) << Describe();
  EXPECT_EQ(m_events.Failure(), Failure("User cancel connecting."));
  EXPECT_FALSE(m_events.StepDone(RunStep::kSynchronise));
  ExpectFailedRun();
  EXPECT_EQ(m_run.SharedSession().GetCancelFlag(), 0);
}

TEST_F(ConnectTest, MissingProjectFileIsNoticedAfterSyncAndSdramSetUp) {
  m_dir.Write("sdram.ini", kScript);
  m_dir.Remove("flashburn.ini");
  StartSim();
  EXPECT_EQ(Run(), Failure("Unable Open project File."));
  EXPECT_TRUE(m_events.StepDone(RunStep::kSynchronise));
  ExpectFailedRun();
  EXPECT_TRUE(Saw("rom sync echo=60"));
  EXPECT_TRUE(Saw("rom read addr=a0000000 len=4"));  // the script's last line
  EXPECT_FALSE(Saw("addr=a00002")) << "nothing of the project may go out";
}

TEST_F(ConnectTest, CancelDuringTheProjectDownload) {
  m_dir.Write("sdram.ini", kScript);
  m_dir.WriteBytes("hook.abs", Pattern(256 * 1024));  // 2048 pieces, at least 4 s
  StartSim();
  m_run.Start();
  ASSERT_TRUE(m_sim->WaitForTrace("rom write addr=a0000200", 20000)) << Describe();
  m_run.Cancel();
  ASSERT_TRUE(m_run.WaitEnded(kRunLimitMs)) << Describe();
  EXPECT_EQ(m_events.Failure(), Failure("User cancel download."));
  ExpectFailedRun();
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

TEST_P(ConnectFailure, ReportsItsTextAndEndsTheRun) {
  const FailureCase& c = GetParam();
  m_dir.Write("sdram.ini", c.m_pszScript);
  m_dir.Write("flashburn.ini", c.m_strProject);
  if (c.m_bRemoveHook) m_dir.Remove("hook.abs");
  StartSim();
  EXPECT_EQ(Run(), Failure(c.m_pszMessage)) << Describe();
  ExpectFailedRun();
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
  m_run.Settings().m_strPortPath = "/dev/stbflash-no-such-port";
  // The reason follows the text, as its own paragraph.
  EXPECT_EQ(Run(), Failure("Opening serial port is failed.") + "\n\n/dev/stbflash-no-such-port: no such device");
  ExpectFailedRun();
}

// A pause of the run held on its thread until the test releases it, or
// passed over once the test has let go of it. Shared with the run's hooks,
// which may outlive the test's body when an assertion ends it early.
class HeldPause {
 public:
  // Called on the run's thread at the pause.
  void Hold() {
    std::unique_lock lock(m_mutex);
    if (m_state == State::kReleased) return;
    m_state = State::kHeld;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_state == State::kReleased; });
  }
  void RunEnded() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }
  // True once the run holds at the pause; false when it ended first (or the
  // limit passed).
  bool WaitHeld(std::uint32_t limitMs) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_state == State::kHeld || m_ended; });
    return m_state == State::kHeld;
  }
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      m_state = State::kReleased;
    }
    m_changed.notify_all();
  }

 private:
  enum class State { kNotReached, kHeld, kReleased };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state = State::kNotReached;
  bool m_ended = false;
};

TEST_F(ConnectTest, RunFrameThatCannotBeWritten) {
  m_dir.Write("sdram.ini", kScript);
  // The pause before the Run frame (the only pause of this length in the
  // sequence) is held while the test takes the box away: the host has read
  // the mode byte back by then.
  constexpr std::uint32_t kHeldPauseMs = 333;
  auto held = std::make_shared<HeldPause>();
  m_run.BringupTimes().m_nBeforeRunMs = kHeldPauseMs;
  m_run.BringupTimes().onPause = [held](std::uint32_t ms) {
    if (ms == kHeldPauseMs) held->Hold();
  };
  m_events.m_onEvent = [held](const RunEvent& e) {
    if (e.kind == RunEvent::kRunEnd) held->RunEnded();
  };
  StartSim();
  m_run.Start();
  const bool reached = held->WaitHeld(kRunLimitMs);
  if (reached) m_sim->Stop();
  held->Release();
  ASSERT_TRUE(reached) << Describe();
  ASSERT_TRUE(m_run.WaitEnded(kRunLimitMs)) << Describe();
  // The step's text, and below it why: the box side of the line is gone.
  EXPECT_EQ(m_events.Failure(), Failure("Download hook file fail.") + "\n\n" + m_sim->LinkPath() +
                                    ": the line hung up: the device was unplugged or the other side closed it");
  ExpectFailedRun();
}

TEST_F(ConnectTest, NoSdramSetUpFileIsReportedBeforeThePortOpens) {
  StartSim();
  EXPECT_EQ(Run(), "Can not find NURM_SW1.abs, sdram.ini or sdram.abs in " + m_dir.Path() +
                       ".\n\nClick \"Back\" to try again.");
  ExpectFailedRun();
  EXPECT_TRUE(m_events.Statuses(RunStep::kSynchronise).empty()) << "synchronisation must not start";
  EXPECT_FALSE(Saw("off first byte"));
}

// With no folder named, the text names every folder the files were looked
// for in: the program's own, then the user's.
TEST_F(ConnectTest, MissingFilesNameTheFoldersLookedIn) {
  const std::string config = m_dir.File("config");
  EnvGuard xdg("XDG_CONFIG_HOME", config.c_str());
  m_run.Settings().m_strProjectDir.clear();
  EXPECT_EQ(Run(), "Can not find NURM_SW1.abs, sdram.ini or sdram.abs in " + ProgramFolder() + " or " + config +
                       "/stbflash.\n\nClick \"Back\" to try again.");
}

// What the connect sequence returns: its own code for a missing set-up file,
// 1 for a failure it reported.
TEST_F(ConnectTest, ExitCodes) {
  EXPECT_EQ(Run(), Failure("Can not find NURM_SW1.abs, sdram.ini or sdram.abs in " + m_dir.Path() + "."));
  EXPECT_EQ(m_run.ConnectExit(), kLoadSdramError);
  m_dir.Write("sdram.ini", kScript);
  m_run.Settings().m_strPortPath = "/dev/stbflash-no-such-port";
  EXPECT_EQ(Run(), Failure("Opening serial port is failed.") + "\n\n/dev/stbflash-no-such-port: no such device");
  EXPECT_EQ(m_run.ConnectExit(), 1);
}

}  // namespace
