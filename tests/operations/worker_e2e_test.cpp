// Whole operation runs: the worker thread against the real stbsim (started
// in protocol state), checked on the flash file, the dump file, what the box
// saw (its trace) and what the pages show (a recording reporter).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/run_threads.h"
#include "link/serial_port.h"
#include "operations/handshake.h"
#include "protocol/transfer_commands.h"
#include "run/worker.h"
#include "session/shared_state.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/recording_reporter.h"
#include "support/sim_process.h"

namespace stbtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kRunLimitMs = 60000;  // a whole run; generous for sanitizer builds
constexpr std::uint32_t kFlashSize = 512 * 1024;

const char* const kDownloadWarning =
    "Warning:\n\nClick \"Next\" to start burning. Old data will be lost. And the process CAN NOT be interrupted. "
    "Click \"Back\" to re-download.";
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

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    m_savedLimits = Limits();
    m_savedHandshake = HandshakeTiming();
    HandshakeTiming().settleMs = 50;
    SetReporter(&m_report);
    // A signal left over from an earlier test would start a burn at once.
    while (OpenBurnEvent().WaitFor(0)) {
    }
    Session().m_bCancel = 0;
    Shared().m_nOperation = 0;
    Shared().m_bIncludeBoot = 0;
    Shared().m_nBootChunkSize = 0;
    Shared().m_strFileName.clear();
  }
  void TearDown() override {
    // Never leave a worker waiting for the operator.
    if (RunThreadsActive() > 0) {
      Session().m_bCancel = 1;
      OpenBurnEvent().Signal();
    }
    EXPECT_TRUE(WaitRunThreadsIdle(kRunLimitMs));
    SetReporter(nullptr);
    Limits() = m_savedLimits;
    HandshakeTiming() = m_savedHandshake;
    Session().m_bCancel = 0;
  }

  // Starts stbsim in protocol state on a flash of `flash` (0xFF-filled when
  // empty) and makes its link port 1.
  void StartSim(std::vector<std::string> args = {}, const Bytes& flash = {}) {
    SimProcess::Options options;
    options.args = {"--state", "protocol"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.flashPath = m_dir / "flash.bin";
    ASSERT_TRUE(WriteBytes(options.flashPath, flash.empty() ? Bytes(kFlashSize, 0xFF) : flash));
    m_sim = std::make_unique<SimProcess>(options);
    ASSERT_TRUE(m_sim->Ok()) << m_sim->Error();
    SetPreferredPort(m_sim->LinkPath());
    Shared().m_nPortSel = 0;
    Shared().m_strPortPath = m_sim->LinkPath();
  }
  // Shortens the waits for answers that the faults make the box withhold.
  void ShortenReplyLimits() {
    Limits().commandReplyMs = 1000;
    Limits().packetReplyMs = 1000;
  }

  void StartWorker() {
    OpenBurnEvent();
    Shared().m_bBusy = 1;
    StartOperationThread();
  }
  bool WaitDownloaded() {
    return m_report.WaitUntil([&] { return m_report.WizardFlags() == (kButtonBack | kButtonNext); }, kRunLimitMs);
  }
  bool WaitEnd() { return WaitRunThreadsIdle(kRunLimitMs); }

  // An upgrade of `file` from the Configure page's choices up to the burn
  // page's outcome.
  void RunUpgrade(const Bytes& file, int includeBoot, int bootChunkSize) {
    std::string path = m_dir / "firmware.bin";
    ASSERT_TRUE(WriteBytes(path, file));
    Shared().m_strFileName = path;
    Shared().m_bIncludeBoot = includeBoot;
    Shared().m_nBootChunkSize = bootChunkSize;
    StartWorker();
    ASSERT_TRUE(WaitDownloaded()) << m_report.Describe();
    OpenBurnEvent().Signal();  // the Burn page becomes active
    ASSERT_TRUE(WaitEnd());
  }

  std::string FailureText() const { return m_report.Text(kCtlFailureText); }
  bool SawTrace(const std::string& needle) const { return !m_sim->TraceMatching(needle).empty(); }

  PrivateDir m_dir;
  RecordingReporter m_report;
  std::unique_ptr<SimProcess> m_sim;
  TransferLimits m_savedLimits;
  HandshakeLimits m_savedHandshake;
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
  EXPECT_EQ(Session().m_nDownloadLength, file.size() - from) << "the burn is given the length read from the file";
  EXPECT_TRUE(SawTrace("command reboot accepted"));
  if (!c.faults.empty()) {
    // The faults hit the transfer itself, and the host asked the box where
    // it stood instead of resending blindly.
    EXPECT_TRUE(SawTrace("fault drop-ack") && SawTrace("fault corrupt-packet") && SawTrace("fault garbage-before"));
    EXPECT_TRUE(SawTrace("rx request"));
  }

  // Transfer page, then Burn page, as the operator sees them.
  EXPECT_EQ(m_report.Text(kCtlStatus3), "Start downloading ...");
  EXPECT_TRUE(m_report.Visible(kCtlDone3));
  EXPECT_EQ(m_report.Text(kCtlResultText), kDownloadWarning);
  EXPECT_EQ(m_report.TextHistory(kCtlTransferPct).front(), "0%");
  EXPECT_EQ(m_report.TextHistory(kCtlTransferPct).back(), "100%");
  EXPECT_EQ(m_report.PositionHistory(kCtlBurnBar).back(), 100);
  EXPECT_TRUE(m_report.Visible(kCtlBurnSuccess));
  EXPECT_FALSE(m_report.Visible(kCtlBurnFailure));
  EXPECT_EQ(m_report.WizardFlags(), kButtonNext | kButtonFinish);
  EXPECT_TRUE(m_report.Enabled(kButtonNext) && m_report.Enabled(kButtonFinish) && !m_report.Enabled(kButtonBack));
  EXPECT_TRUE(FailureText().empty());
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  EXPECT_FALSE(GlobalPort().IsOpen());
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
  Bytes file = StandardFirmware(64 * 1024, 8 * 1024).Build();
  std::string path = m_dir / "firmware.bin";
  ASSERT_TRUE(WriteBytes(path, file));
  Shared().m_strFileName = path;
  StartWorker();
  ASSERT_TRUE(WaitDownloaded()) << m_report.Describe();

  // Downloaded: the worker waits for the operator, Cancel is off.
  EXPECT_FALSE(WaitRunThreadsIdle(300));
  EXPECT_FALSE(m_report.Enabled(kButtonCancel, true));
  EXPECT_TRUE(m_report.Enabled(kButtonBack) && m_report.Enabled(kButtonNext));
  EXPECT_EQ(m_report.Focus(), kButtonNext);
  EXPECT_EQ(Session().m_bCancel.load(), 0);
  EXPECT_FALSE(SawTrace("burn start"));

  // Back from the Transfer page.
  Session().m_bCancel = 1;
  OpenBurnEvent().Signal();
  ASSERT_TRUE(WaitEnd());

  EXPECT_EQ(Session().m_bCancel.load(), 0);
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  EXPECT_TRUE(FailureText().empty());
  EXPECT_TRUE(m_report.Calls(ReportCall::kPos, kCtlBurnBar).empty());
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
  bool asksAgain;  // a repeated "burn" went to the box
};

// Test listings show a case's name, not its bytes.
void PrintTo(const BurnReportCase& c, std::ostream* os) { *os << c.name; }

class BurnReportTest : public WorkerTest, public ::testing::WithParamInterface<BurnReportCase> {};

TEST_P(BurnReportTest, OnlyTheBoxsOwnFinalReportIsASuccess) {
  const BurnReportCase& c = GetParam();
  Limits().burnCycleMs = 100;
  Limits().burnSilenceMs = c.silenceMs;
  Limits().burnStillWorkingMs = 1000;
  StartSim(c.simArgs);

  RunUpgrade(StandardFirmware(32 * 1024, 8 * 1024).Build(), 1, 8 * 1024);

  EXPECT_EQ(m_report.Visible(kCtlBurnSuccess), c.succeeds);
  EXPECT_EQ(m_report.Visible(kCtlBurnFailure), !c.succeeds);
  EXPECT_EQ(m_report.WizardFlags(), c.succeeds ? kButtonNext | kButtonFinish : kButtonBack);
  EXPECT_EQ(SawTrace("command repeat"), c.asksAgain);
  EXPECT_TRUE(FailureText().empty()) << "a burn failure is not a failure report";
  EXPECT_TRUE(SawTrace("command reboot accepted"));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, BurnReportTest,
    ::testing::Values(
        // Silent for the whole silence limit: the box's answer to the
        // repeated "burn" is no final report, whatever it is.
        BurnReportCase{"SilentBurnAnsweredAsDone", {"--silent-burn"}, 500, false, true},
        BurnReportCase{
            "SilentBurnAnsweredAsAccepted", {"--silent-burn", "--burn-repeat-status", "0"}, 500, false, true},
        // "Still working" earns more waiting, up to burnStillWorkingMs.
        BurnReportCase{
            "SilentBurnForeverStillWorking", {"--silent-burn", "--burn-repeat-status", "2"}, 300, false, true},
        // A final report after a quiet spell of many cycles: a failure stands
        // unasked, a success is confirmed.
        BurnReportCase{"FailureAfterAQuietSpell",
                       {"--burn-quiet", "1500", "--burn-fail", "65540", "--burn-repeat-status", "0"},
                       10000,
                       false,
                       false},
        BurnReportCase{"DoneAfterAQuietSpell", {"--burn-quiet", "1500"}, 10000, true, true}),
    [](const ::testing::TestParamInfo<BurnReportCase>& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, FailedBurnShowsItsTextOffersBackAndStillReboots) {
  StartSim({"--fail-command", "burn:65540"});  // "STB nothing can burn!"
  Bytes file = StandardFirmware(32 * 1024, 8 * 1024).Build();

  RunUpgrade(file, 1, 8 * 1024);

  EXPECT_TRUE(m_report.Visible(kCtlBurnFailure));
  EXPECT_FALSE(m_report.Visible(kCtlBurnSuccess));
  EXPECT_EQ(m_report.WizardFlags(), kButtonBack);
  EXPECT_TRUE(FailureText().empty()) << "a burn failure is not a failure report";
  EXPECT_TRUE(SawTrace("command reboot accepted"));
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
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
  HandshakeTiming().attempts = 2;
  StartSim(c.simArgs);
  std::string path = m_dir / "firmware.bin";
  ASSERT_TRUE(WriteBytes(path, StandardFirmware(32 * 1024, 8 * 1024).Build()));
  Shared().m_strFileName = path;
  Shared().m_bIncludeBoot = 1;
  StartWorker();
  ASSERT_TRUE(WaitEnd());

  EXPECT_EQ(FailureText(), c.text);
  EXPECT_TRUE(m_report.Visible(kCtlFailureText));
  EXPECT_EQ(m_report.WizardFlags(), kButtonBack);
  EXPECT_TRUE(m_report.Enabled(kButtonBack));
  EXPECT_FALSE(m_report.Enabled(kButtonNext, true) || m_report.Enabled(kButtonFinish, true) ||
               m_report.Enabled(kButtonCancel, true));
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  EXPECT_EQ(Shared().m_bStopped.load(), 1);
  EXPECT_FALSE(GlobalPort().IsOpen());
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
  HandshakeTiming().attempts = 2;
  StartSim({"--withhold-banner", "5"});
  Shared().m_strFileName = m_dir / "unused.bin";
  StartWorker();
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(m_report.Text(kCtlStatus1), "COM Test Error!");
}

TEST_F(WorkerTest, ComplementedBannerIsAccepted) {
  StartSim({"--complement-banner"});
  Shared().m_nOperation = 7;  // nothing to do after the serial test
  StartWorker();
  ASSERT_TRUE(WaitEnd());
  EXPECT_TRUE(m_report.Visible(kCtlDone1));
  EXPECT_TRUE(FailureText().empty());
}

TEST_F(WorkerTest, UnknownOperationEndsAfterTheSerialTest) {
  StartSim();
  Shared().m_nOperation = 2;
  StartWorker();
  ASSERT_TRUE(WaitEnd());

  EXPECT_TRUE(m_report.Visible(kCtlDone1));
  EXPECT_TRUE(m_sim->TraceMatching("command ").empty());
  EXPECT_TRUE(FailureText().empty());
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  EXPECT_FALSE(GlobalPort().IsOpen());
}

TEST_F(WorkerTest, CancelDuringTheTransferTellsTheBoxAndReportsTheCancel) {
  StartSim();
  std::string path = m_dir / "firmware.bin";
  ASSERT_TRUE(WriteBytes(path, RandomBytes(40 * 1024, 9)));
  Shared().m_strFileName = path;
  Shared().m_bIncludeBoot = 1;
  // The operator confirms Cancel when the bar first moves.
  m_report.m_onCall = [](const ReportCall& call) {
    if (call.kind == ReportCall::kPos && call.id == kCtlTransferBar && call.a > 0) Session().m_bCancel = 1;
  };
  StartWorker();
  ASSERT_TRUE(WaitEnd());
  m_report.m_onCall = nullptr;

  EXPECT_EQ(FailureText(), "User cancel data downloading.\n\nClick \"Back\" to try again.");
  EXPECT_TRUE(m_report.MessageBoxes().empty());
  EXPECT_TRUE(m_sim->WaitForTrace("dialogue cancelled-by-host transfer", 5000));
  EXPECT_EQ(Session().m_bCancel.load(), 0);
  EXPECT_FALSE(SawTrace("command burn"));
}

// --- dump ---------------------------------------------------------------

class DumpTest : public WorkerTest {
 protected:
  void StartDump(const std::string& file) {
    Shared().m_nOperation = 1;
    Shared().m_strFileName = file;
    StartWorker();
    ASSERT_TRUE(WaitEnd());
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
  EXPECT_EQ(m_report.Text(kCtlStatus3), "STB data dumping ...");
  EXPECT_EQ(m_report.TextHistory(kCtlTransferPct).front(), "0%");
  EXPECT_EQ(m_report.Text(kCtlTransferPct), "100%");
  EXPECT_TRUE(m_report.Visible(kCtlDone3));
  EXPECT_EQ(m_report.Text(kCtlResultText), kDumpFinished);
  EXPECT_EQ(m_report.WizardFlags(), kButtonNext | kButtonFinish);
  EXPECT_FALSE(m_report.Enabled(kButtonCancel, true));
  EXPECT_EQ(m_report.Focus(), kButtonNext);
  EXPECT_TRUE(FailureText().empty());
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
  // Nothing but the dump file is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dump.bin", "flash.bin"}));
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
  EXPECT_TRUE(FailureText().empty());
  EXPECT_EQ(m_sim->TraceMatching("fault ").size(), 5u);
}

TEST_F(DumpTest, CancelDuringTheDumpTellsTheBoxAndFails) {
  StartSim({}, FlashContents());
  std::string out = m_dir / "dump.bin";
  m_report.m_onCall = [](const ReportCall& call) {
    if (call.kind == ReportCall::kPos && call.id == kCtlTransferBar && call.a > 0) Session().m_bCancel = 1;
  };
  StartDump(out);
  m_report.m_onCall = nullptr;

  std::vector<ReportCall> boxes = m_report.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Can not dump flash!");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(FailureText(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_TRUE(m_sim->WaitForTrace("dialogue cancelled-by-host dump", 5000));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DumpTest, AnnouncedTotalAboveTheBufferIsRefused) {
  StartSim({"--dump-total", std::to_string(kDumpBufferSize + 1)}, FlashContents());
  std::string out = m_dir / "dump.bin";
  StartDump(out);

  EXPECT_EQ(m_report.MessageBoxes().at(0).text, "Can not dump flash!");
  EXPECT_EQ(FailureText(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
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
  std::vector<ReportCall> boxes = m_report.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Can not dump flash!");
  EXPECT_EQ(FailureText(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_NE(m_report.Text(kCtlResultText), kDumpFinished);
  EXPECT_FALSE(m_report.Visible(kCtlDone3));
  EXPECT_EQ(ReadFile(out), old) << "the earlier file is left as it was";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dump.bin", "flash.bin"})) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Refusals, DumpRefusalTest, ::testing::Values("3:0", "3:65542"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[2] == '0' ? "ValueZero" : "WithACode");
                         });

TEST_F(DumpTest, UnwritableDestinationIsReportedBeforeTheDump) {
  StartSim({}, FlashContents());
  StartDump(m_dir / "no-such-folder/dump.bin");

  // The worker's text replaces the dump's own.
  EXPECT_EQ(m_report.TextHistory(kCtlFailureText),
            (std::vector<std::string>{"Can not open dumping file!.\n\nClick \"Back\" to try again.",
                                      "Dumping STB data is failed.\n\nClick \"Back\" to try again."}));
  EXPECT_TRUE(Shared().m_strFileName.empty());
  EXPECT_FALSE(SawTrace("command dump")) << "no dump is started that could not be saved";
  EXPECT_EQ(Shared().m_bBusy.load(), 0);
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
  std::vector<ReportCall> boxes = m_report.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Write file data error!");
  EXPECT_EQ(FailureText(), "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_FALSE(m_report.Visible(kCtlResultText));
  EXPECT_EQ(ReadFile(out), old);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

}  // namespace
}  // namespace stbtest
