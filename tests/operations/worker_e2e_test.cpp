// Whole operation runs: a run's worker against the real stbsim (started in
// protocol state), checked on the flash file, the dump file, what the box saw
// (its trace) and what the run told its observer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "link/serial_port.h"
#include "protocol/transfer_commands.h"
#include "run/run.h"
#include "session/run_observer.h"
#include "session/shared_state.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/recording_observer.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace stbtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kRunLimitMs = 60000;  // a whole run; generous for sanitizer builds
constexpr std::uint32_t kFlashSize = 512 * 1024;

const char* const kDownloadWarning =
    "Warning:\n\nClick \"Next\" to start burning. Old data will be lost. And the process CAN NOT be interrupted. "
    "Click \"Back\" to re-download.";
const char* const kBurnSucceeded =
    "Program upgrade finished successfully .\n\nClick \"Next\" to upgrade other data.\n\nClick \"Finished\" to "
    "exit.";
const char* const kBurnFailed = "Burning flash is failed.\n\nClick \"Back\" to try again.";
const char* const kDumpFinished =
    "STB data dump finished successfully .\n\nClick \"Next\" to do other actions.\n\nClick \"Finished\" to exit.";

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = std::uint8_t(rng());
  return bytes;
}

// How a run's operation ended: (step, ok, text).
std::optional<std::tuple<RunStep, bool, std::string>> Ending(const RecordingObserver& events) {
  const std::optional<RunEvent> end = events.OperationEnd();
  if (!end) return std::nullopt;
  return std::make_tuple(end->step, end->ok, end->text);
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    m_run.Handshake().settleMs = 50;
  }

  // Starts stbsim in protocol state on a flash of `flash` (0xFF-filled when
  // empty) and makes it the run's port.
  void StartSim(std::vector<std::string> args = {}, const Bytes& flash = {}) {
    SimProcess::Options options;
    options.args = {"--state", "protocol"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.flashPath = m_dir / "flash.bin";
    ASSERT_TRUE(WriteBytes(options.flashPath, flash.empty() ? Bytes(kFlashSize, 0xFF) : flash));
    m_sim = std::make_unique<SimProcess>(options);
    ASSERT_TRUE(m_sim->Ok()) << m_sim->Error();
    m_run.Settings().m_strPortPath = m_sim->LinkPath();
  }
  // Shortens the waits for answers that the faults make the box withhold.
  void ShortenReplyLimits() {
    m_run.TransferTimes().commandReplyMs = 1000;
    m_run.TransferTimes().packetReplyMs = 1000;
  }
  // Writes `file` as the firmware of an upgrade, as the Configure page
  // chooses it.
  void ChooseFirmware(const Bytes& file, int includeBoot = 0, int bootChunkSize = 0) {
    const std::string path = m_dir / "firmware.bin";
    ASSERT_TRUE(WriteBytes(path, file));
    m_run.Settings().m_nOperation = 0;
    m_run.Settings().m_strFileName = path;
    m_run.Settings().m_bIncludeBoot = includeBoot;
    m_run.Settings().m_nBootChunkSize = bootChunkSize;
  }

  bool WaitDownloaded() { return m_events.WaitFor(RunEvent::kBurnQuestion, kRunLimitMs); }
  bool WaitEnd() { return m_run.WaitEnded(kRunLimitMs); }

  // An upgrade of `file` from the Configure page's choices up to the burn's
  // outcome, the operator going ahead when asked.
  void RunUpgrade(const Bytes& file, int includeBoot, int bootChunkSize) {
    ChooseFirmware(file, includeBoot, bootChunkSize);
    m_run.StartWorker();
    ASSERT_TRUE(WaitDownloaded()) << m_events.Describe();
    m_run.GoAhead();
    ASSERT_TRUE(WaitEnd()) << m_events.Describe();
  }
  // Has the operator cancel once the progress of `phase` first moves.
  void CancelWhenProgressMoves(RunStep phase) {
    m_events.m_onEvent = [this, phase](const RunEvent& e) {
      if (e.kind == RunEvent::kProgress && e.step == phase && ProgressPercent(e.done, e.total) > 0) m_run.Cancel();
    };
  }

  bool SawTrace(const std::string& needle) const { return !m_sim->TraceMatching(needle).empty(); }

  PrivateDir m_dir;
  RecordingObserver m_events;
  std::unique_ptr<SimProcess> m_sim;
  // Ended before the box and the observer go.
  BoxRun m_run{&m_events};
};

// --- upgrade ------------------------------------------------------------

struct UpgradeCase {
  const char* name;
  bool firmwareLike;  // false: random bytes, which the compressor declines
  int includeBoot;
  std::vector<std::string> faults;
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class UpgradeTest : public WorkerTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeTest, LeavesTheImageInFlashAtItsFileOffset) {
  const UpgradeCase& c = GetParam();
  constexpr int kBootSize = 16 * 1024;
  Bytes file = c.firmwareLike ? StandardFirmware(160 * 1024, kBootSize).Build() : RandomBytes(100 * 1024 + 77, 5);
  if (!c.faults.empty()) ShortenReplyLimits();
  StartSim(c.faults);

  RunUpgrade(file, c.includeBoot, kBootSize);

  // The flash holds the sent part of the file at the same offset; the boot
  // loader's area stays erased when it was left out.
  std::size_t from = c.includeBoot ? 0 : kBootSize;
  Bytes flash = m_sim->ReadFlash();
  ASSERT_EQ(flash.size(), kFlashSize);
  EXPECT_TRUE(std::equal(file.begin() + long(from), file.end(), flash.begin() + long(from)));
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + long(from), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + long(file.size()), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));

  EXPECT_TRUE(SawTrace("command address") && SawTrace(" text=\"address " + std::to_string(from) + "\\r\""));
  EXPECT_TRUE(SawTrace(std::string("compressed=") + (c.firmwareLike ? "1" : "0")));
  EXPECT_EQ(m_run.SharedSession().m_nDownloadLength, file.size() - from)
      << "the burn is given the length read from the file";
  EXPECT_TRUE(SawTrace("command reboot accepted"));
  if (!c.faults.empty()) {
    // The faults hit the transfer itself, and the host asked the box where
    // it stood instead of resending blindly.
    EXPECT_TRUE(SawTrace("fault drop-ack") && SawTrace("fault corrupt-packet") && SawTrace("fault garbage-before"));
    EXPECT_TRUE(SawTrace("rx request"));
  }

  // The download, the question and the burn, as the operator is told them.
  EXPECT_EQ(m_events.Statuses(RunStep::kDownload), std::vector<std::string>{"Start downloading ..."});
  EXPECT_TRUE(m_events.StepDone(RunStep::kDownload));
  EXPECT_EQ(m_events.BurnQuestion(), kDownloadWarning);
  const auto download = m_events.Progress(RunStep::kDownload);
  ASSERT_FALSE(download.empty());
  EXPECT_EQ(download.front().first, 0u);
  EXPECT_NE(download.front().second, 0u);
  EXPECT_EQ(m_events.Percent(RunStep::kDownload), 100);
  EXPECT_EQ(m_events.Percent(RunStep::kBurn), 100);
  EXPECT_EQ(Ending(m_events), std::make_tuple(RunStep::kBurn, true, std::string(kBurnSucceeded)));
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(true));
  EXPECT_TRUE(m_events.Failure().empty());
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
  EXPECT_FALSE(m_run.Port().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UpgradeTest,
    ::testing::Values(UpgradeCase{"CompressedWithBootLoader", true, 1, {}},
                      UpgradeCase{"CompressedWithoutBootLoader", true, 0, {}},
                      UpgradeCase{"PlainWithoutBootLoader", false, 0, {}},
                      // Lost acknowledgements (of commands and of data),
                      // damaged headers and payloads, garbage between packets.
                      UpgradeCase{"PlainUnderLineFaults",
                                  false,
                                  1,
                                  {"--drop-ack", "1", "--drop-ack", "4", "--drop-ack", "9", "--corrupt-packet", "6",
                                   "--corrupt-packet", "12:8", "--garbage-before", "3:40", "--garbage-before", "15:7"}},
                      UpgradeCase{
                          "CompressedUnderLineFaults",
                          true,
                          0,
                          {"--drop-ack", "3", "--drop-ack", "5", "--corrupt-packet", "4", "--garbage-before", "6:30"}}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, BurnWaitsForTheOperatorAndBackEndsWithoutBurningOrRebooting) {
  StartSim();
  ChooseFirmware(StandardFirmware(64 * 1024, 8 * 1024).Build());
  m_run.StartWorker();
  ASSERT_TRUE(WaitDownloaded()) << m_events.Describe();

  // Downloaded: the worker waits for the operator's answer to the question.
  EXPECT_EQ(m_events.BurnQuestion(), kDownloadWarning);
  EXPECT_TRUE(m_run.ThreadsRunning());
  EXPECT_EQ(m_run.SharedSession().m_bCancel.load(), 0);
  EXPECT_FALSE(SawTrace("burn start"));

  // Back from the Transfer page.
  m_run.Decline();
  ASSERT_TRUE(WaitEnd());

  EXPECT_EQ(m_run.SharedSession().m_bCancel.load(), 0);
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
  EXPECT_TRUE(m_events.Failure().empty());
  EXPECT_TRUE(m_events.Progress(RunStep::kBurn).empty());
  EXPECT_EQ(m_events.OperationEnd(), std::nullopt);
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(false));
  EXPECT_FALSE(SawTrace("command burn"));
  EXPECT_FALSE(SawTrace("command reboot"));
  EXPECT_EQ(m_sim->ReadFlash(), Bytes(kFlashSize, 0xFF));
}

// Burns that depend on the box's final report, with the waits shortened.
struct BurnReportCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::uint32_t silenceMs;  // burnSilenceMs
  bool succeeds;
  bool asksAgain;      // a repeated "burn" went to the box
  const char* reason;  // the failure's reason paragraph
};

// The burn's failure text with its reason.
std::string BurnFailed(const std::string& reason) { return std::string(kBurnFailed) + "\n\n" + reason; }

// Test listings show a case's name, not its bytes.
void PrintTo(const BurnReportCase& c, std::ostream* os) { *os << c.name; }

class BurnReportTest : public WorkerTest, public ::testing::WithParamInterface<BurnReportCase> {};

TEST_P(BurnReportTest, OnlyTheBoxsOwnFinalReportIsASuccess) {
  const BurnReportCase& c = GetParam();
  m_run.TransferTimes().burnCycleMs = 100;
  m_run.TransferTimes().burnSilenceMs = c.silenceMs;
  m_run.TransferTimes().burnStillWorkingMs = 1000;
  StartSim(c.simArgs);

  RunUpgrade(StandardFirmware(32 * 1024, 8 * 1024).Build(), 1, 8 * 1024);

  EXPECT_EQ(Ending(m_events), std::make_tuple(RunStep::kBurn, c.succeeds,
                                              c.succeeds ? std::string(kBurnSucceeded) : BurnFailed(c.reason)));
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(c.succeeds));
  EXPECT_EQ(SawTrace("command repeat"), c.asksAgain);
  EXPECT_TRUE(m_events.Failure().empty()) << "a burn failure is not a failure report";
  EXPECT_TRUE(SawTrace("command reboot accepted"));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, BurnReportTest,
    ::testing::Values(
        // Silent for the whole silence limit: the box's answer to the
        // repeated "burn" decides. "Done" is its final report (the 'F' was
        // lost); a repeated acceptance is none.
        BurnReportCase{"SilentBurnAnsweredAsDone", {"--silent-burn"}, 500, true, true, nullptr},
        BurnReportCase{"SilentBurnAnsweredAsAccepted",
                       {"--silent-burn", "--burn-repeat-status", "0"},
                       500,
                       false,
                       true,
                       "error 8: Time out when read data!"},
        // "Still working" earns more waiting, up to burnStillWorkingMs.
        BurnReportCase{"SilentBurnForeverStillWorking",
                       {"--silent-burn", "--burn-repeat-status", "2"},
                       300,
                       false,
                       true,
                       "error 8: Time out when read data!"},
        // A final report after a quiet spell of many cycles: a failure stands
        // unasked, a success is confirmed.
        BurnReportCase{"FailureAfterAQuietSpell",
                       {"--burn-quiet", "1500", "--burn-fail", "65540", "--burn-repeat-status", "0"},
                       10000,
                       false,
                       false,
                       "error 0x10004: STB nothing can burn!"},
        BurnReportCase{"DoneAfterAQuietSpell", {"--burn-quiet", "1500"}, 10000, true, true, nullptr}),
    [](const ::testing::TestParamInfo<BurnReportCase>& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, FailedBurnShowsItsTextOffersBackAndStillReboots) {
  StartSim({"--fail-command", "burn:65540"});  // "STB nothing can burn!"
  Bytes file = StandardFirmware(32 * 1024, 8 * 1024).Build();

  RunUpgrade(file, 1, 8 * 1024);

  EXPECT_EQ(Ending(m_events),
            std::make_tuple(RunStep::kBurn, false, BurnFailed("error 0x10004: STB nothing can burn!")));
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(false));
  EXPECT_TRUE(m_events.Failure().empty()) << "a burn failure is not a failure report";
  EXPECT_TRUE(SawTrace("command reboot accepted"));
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
}

// Failures of an upgrade before the burn: the text on the Transfer page.
struct RefusalCase {
  const char* name;
  std::vector<std::string> simArgs;
  const char* text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRefusalTest : public WorkerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UpgradeRefusalTest, EndsWithTheFailureReport) {
  const RefusalCase& c = GetParam();
  m_run.Handshake().attempts = 2;
  StartSim(c.simArgs);
  ChooseFirmware(StandardFirmware(32 * 1024, 8 * 1024).Build(), 1);
  m_run.StartWorker();
  ASSERT_TRUE(WaitEnd());

  EXPECT_EQ(m_events.Failure(), c.text);
  EXPECT_EQ(m_events.BurnQuestion(), std::nullopt);
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(false));
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
  EXPECT_EQ(m_run.Settings().m_bStopped.load(), 1);
  EXPECT_FALSE(m_run.Port().IsOpen());
  EXPECT_FALSE(SawTrace("command burn"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UpgradeRefusalTest,
    ::testing::Values(RefusalCase{"AddressOverflow",
                                  {"--fail-command", "address:65537"},
                                  "Sending address command is failed.\n\nClick \"Back\" to try again."},
                      RefusalCase{"TransferCompressError",
                                  {"--fail-command", "transfer:34"},
                                  "Downloading data is failed.\n\nClick \"Back\" to try again."},
                      RefusalCase{"SilentBanner",
                                  {"--withhold-banner", "5"},
                                  "Opening serial port is failed.\n\nClick \"Back\" to try again."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, SilentBannerShowsComTestError) {
  m_run.Handshake().attempts = 2;
  StartSim({"--withhold-banner", "5"});
  m_run.Settings().m_strFileName = m_dir / "unused.bin";
  m_run.StartWorker();
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(m_events.Statuses(RunStep::kSerialTest),
            (std::vector<std::string>{"Check serial port status ...", "COM Test Error!"}));
}

TEST_F(WorkerTest, ComplementedBannerIsAccepted) {
  StartSim({"--complement-banner"});
  m_run.Settings().m_nOperation = 7;  // nothing to do after the serial test
  m_run.StartWorker();
  ASSERT_TRUE(WaitEnd());
  EXPECT_TRUE(m_events.StepDone(RunStep::kSerialTest));
  EXPECT_TRUE(m_events.Failure().empty());
}

TEST_F(WorkerTest, UnknownOperationEndsAfterTheSerialTest) {
  StartSim();
  m_run.Settings().m_nOperation = 2;
  m_run.StartWorker();
  ASSERT_TRUE(WaitEnd());

  EXPECT_TRUE(m_events.StepDone(RunStep::kSerialTest));
  EXPECT_TRUE(m_sim->TraceMatching("command ").empty());
  EXPECT_TRUE(m_events.Failure().empty());
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(false));
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
  EXPECT_FALSE(m_run.Port().IsOpen());
}

TEST_F(WorkerTest, CancelDuringTheTransferTellsTheBoxAndReportsTheCancel) {
  StartSim();
  ChooseFirmware(RandomBytes(40 * 1024, 9), 1);
  // The operator confirms Cancel when the bar first moves.
  CancelWhenProgressMoves(RunStep::kDownload);
  m_run.StartWorker();
  ASSERT_TRUE(WaitEnd());

  EXPECT_EQ(m_events.Failure(), "User cancel data downloading.\n\nClick \"Back\" to try again.");
  EXPECT_TRUE(m_events.Questions().empty());
  EXPECT_TRUE(m_sim->WaitForTrace("dialogue cancelled-by-host transfer", 5000));
  EXPECT_EQ(m_run.SharedSession().m_bCancel.load(), 0);
  EXPECT_FALSE(SawTrace("command burn"));
}

// --- dump ---------------------------------------------------------------

class DumpTest : public WorkerTest {
 protected:
  void StartDump(const std::string& file) {
    m_run.Settings().m_nOperation = 1;
    m_run.Settings().m_strFileName = file;
    m_run.StartWorker();
    ASSERT_TRUE(WaitEnd()) << m_events.Describe();
  }
  // Flash contents like a real box's: code with erased stretches.
  static Bytes FlashContents() {
    Bytes flash = FirmwareLikeBytes(kFlashSize, 3);
    std::fill(flash.begin() + 100 * 1024, flash.begin() + 180 * 1024, 0xFF);
    return flash;
  }
};

TEST_F(DumpTest, DumpFileEqualsTheFlashByteForByte) {
  Bytes flash = FlashContents();
  StartSim({}, flash);
  std::string out = m_dir / "dump.bin";
  ASSERT_TRUE(WriteBytes(out, Bytes(3 * kFlashSize, 0x11)));  // an older, longer file is replaced

  StartDump(out);

  EXPECT_EQ(ReadFile(out), flash);
  EXPECT_FALSE(m_sim->TraceMatching("blank=1").empty()) << "erased areas come as blank packets";
  EXPECT_TRUE(SawTrace("command reboot accepted"));
  EXPECT_EQ(m_events.Statuses(RunStep::kDump), std::vector<std::string>{"STB data dumping ..."});
  const auto dump = m_events.Progress(RunStep::kDump);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(ProgressPercent(dump.front().first, dump.front().second), 0);
  EXPECT_EQ(m_events.Percent(RunStep::kDump), 100);
  EXPECT_TRUE(m_events.StepDone(RunStep::kDump));
  EXPECT_EQ(Ending(m_events), std::make_tuple(RunStep::kDump, true, std::string(kDumpFinished)));
  EXPECT_EQ(m_events.RunEnd(), std::optional<bool>(true));
  EXPECT_TRUE(m_events.Failure().empty());
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
  // Nothing but the dump file is left in the folder.
  EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"dump.bin", "flash.bin"}));
}

TEST_F(DumpTest, DumpUnderLineFaultsIsStillExact) {
  Bytes flash = FlashContents();
  ShortenReplyLimits();
  StartSim({"--dump-packet-size", "2000", "--drop-ack", "1", "--corrupt-packet", "5", "--corrupt-packet", "9:3",
            "--garbage-before", "7:50", "--garbage-before", "40:9"},
           flash);
  std::string out = m_dir / "dump.bin";

  StartDump(out);

  EXPECT_EQ(ReadFile(out), flash);
  EXPECT_TRUE(m_events.Failure().empty());
  EXPECT_EQ(m_sim->TraceMatching("fault ").size(), 5u);
}

TEST_F(DumpTest, CancelDuringTheDumpTellsTheBoxAndFails) {
  StartSim({}, FlashContents());
  std::string out = m_dir / "dump.bin";
  CancelWhenProgressMoves(RunStep::kDump);
  StartDump(out);

  std::vector<RunEvent> asked = m_events.Questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Can not dump flash!");
  EXPECT_EQ(asked[0].caption, "Error");
  EXPECT_EQ(m_events.Failure(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_TRUE(m_sim->WaitForTrace("dialogue cancelled-by-host dump", 5000));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DumpTest, AnnouncedTotalAboveTheBufferIsRefused) {
  StartSim({"--dump-total", std::to_string(kDumpBufferSize + 1)}, FlashContents());
  std::string out = m_dir / "dump.bin";
  StartDump(out);

  EXPECT_EQ(m_events.Questions().at(0).text, "Can not dump flash!");
  EXPECT_EQ(m_events.Failure(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(SawTrace("command reboot"));
}

// The box refuses packet 3 of the dump, with a code or with 0.
class DumpRefusalTest : public DumpTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DumpRefusalTest, KeepsTheEarlierFileAndReportsTheFailure) {
  StartSim({"--refuse-dump", GetParam()}, FlashContents());
  std::string out = m_dir / "dump.bin";
  Bytes old(5000, 0x22);
  ASSERT_TRUE(WriteBytes(out, old));

  StartDump(out);

  EXPECT_TRUE(SawTrace("fault refuse-dump num=3"));
  std::vector<RunEvent> asked = m_events.Questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Can not dump flash!");
  EXPECT_EQ(m_events.Failure(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_EQ(m_events.OperationEnd(), std::nullopt) << "the dump is not reported finished";
  EXPECT_FALSE(m_events.StepDone(RunStep::kDump));
  EXPECT_EQ(ReadFile(out), old) << "the earlier file is left as it was";
  EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"dump.bin", "flash.bin"})) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Refusals, DumpRefusalTest, ::testing::Values("3:0", "3:65542"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[2] == '0' ? "ValueZero" : "WithACode");
                         });

TEST_F(DumpTest, UnwritableDestinationIsReportedBeforeTheDump) {
  StartSim({}, FlashContents());
  StartDump(m_dir / "no-such-folder/dump.bin");

  // The worker's text follows the dump's own.
  std::vector<std::string> failures;
  for (const RunEvent& e : m_events.Of(RunEvent::kFailure)) failures.push_back(e.text);
  EXPECT_EQ(failures, (std::vector<std::string>{"Can not open dumping file!.\n\nClick \"Back\" to try again.",
                                                "Dumping STB data is failed.\n\nClick \"Back\" to try again."}));
  EXPECT_TRUE(m_run.Settings().m_strFileName.empty());
  EXPECT_FALSE(SawTrace("command dump")) << "no dump is started that could not be saved";
  EXPECT_EQ(m_run.Settings().m_bBusy.load(), 0);
}

TEST_F(DumpTest, FullDiskFailsAndKeepsTheOldFile) {
  StartSim({}, FlashContents());
  std::string out = m_dir / "dump.bin";
  Bytes old(1000, 0x22);
  ASSERT_TRUE(WriteBytes(out, old));
  // Files of this process may not grow beyond 64 KiB: the save runs out of
  // room the way it does on a full disk.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  StartDump(out);

  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  std::vector<RunEvent> asked = m_events.Questions();
  ASSERT_EQ(asked.size(), 1u);
  // Below the text, why: here the size limit; on a full disk "no space
  // left on device".
  EXPECT_EQ(asked[0].text, "Write file data error!\n\n" + out + ": file too large");
  EXPECT_EQ(m_events.Failure(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_EQ(m_events.OperationEnd(), std::nullopt) << "the dump is not reported finished";
  EXPECT_EQ(ReadFile(out), old);
  EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"dump.bin", "flash.bin"})) << "no temporary file is left behind";
}

}  // namespace
}  // namespace stbtest
