// Runs as objects against stbsim boxes: two at once in one process (an
// upgrade and a dump, two upgrades of one firmware read and compressed once,
// or two dumps, one started from a thread handed its run), the figures of
// their transfers, and the verify after the burn.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "operations/firmware_check.h"
#include "operations/prepared_firmware.h"
#include "run/run.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Upper bound given to WaitEnded for each run.
constexpr std::uint32_t kRunLimitMs = 120000;
// The size of every simulated flash; a dump reads all of it.
constexpr std::size_t kFlashSize = 256 * 1024;

// Notes what one run reports; gives the go-ahead when asked.
class Outcome final : public RunObserver {
 public:
  // Set after the run is built, so OnBurnQuestion can answer on it; it is left null only where no
  // burn question comes.
  BoxRun* run = nullptr;

  void OnStatus(RunStep, std::string_view text) override { Note("status " + std::string(text)); }
  void OnStepDone(RunStep step) override { Note(std::string("done ") + RunStepName(step)); }
  void OnHandOver() override {}
  void OnProgress(RunStep, std::uint64_t, std::uint64_t) override {}
  // Answers the burn question at once, so the upgrade goes on without a person.
  void OnBurnQuestion(std::string_view) override {
    Note("burn question");
    run->GoAhead();
  }
  // Every message is answered OK.
  int Ask(std::string_view text, std::string_view, int, int) override {
    Note("message " + std::string(text));
    return kAnswerOk;
  }
  void OnFailure(std::string_view text) override { Note("failure " + std::string(text)); }
  void OnOperationEnd(RunStep step, bool ok, std::string_view) override {
    Note(std::string(RunStepName(step)) + (ok ? " ok" : " failed"));
  }
  void OnRunEnd(bool ok) override { Note(ok ? "end ok" : "end failed"); }
  // Figures are both noted and kept, so tests can check their content and their order among the
  // other events.
  void OnTransferDone(const TransferFigures& figures) override {
    Note(std::string("figures ") + RunStepName(figures.phase));
    // The run reports while the test thread reads Lines and Figures, so both lists are guarded by
    // the one mutex.
    std::lock_guard lock(m_mutex);
    m_figures.push_back(figures);
  }
  void OnVerified() override { Note("verified"); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::vector<TransferFigures> Figures() {
    std::lock_guard lock(m_mutex);
    return m_figures;
  }

 private:
  void Note(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::vector<TransferFigures> m_figures;
};

// Joins the noted lines for failure messages.
std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Writes the starting flash image, then starts a simulator on it; any fault options go after the
// fixed arguments.
std::unique_ptr<SimProcess> StartBox(const std::string& flashPath, const Bytes& flash,
                                     const std::vector<std::string>& faults = {}) {
  EXPECT_TRUE(stbtest::WriteBytes(flashPath, flash));
  SimProcess::Options options;
  options.flashPath = flashPath;
  options.args = {"--reset-after", "20", "--frame-gap", "100"};
  options.args.insert(options.args.end(), faults.begin(), faults.end());
  return std::make_unique<SimProcess>(options);
}

// Where `needle` first appears in the box's trace; -1 when it does not.
long TraceIndex(const SimProcess& box, const std::string& needle) {
  const std::vector<std::string> lines = box.TraceLines();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return static_cast<long>(i);
  return -1;
}

// The stream length the box was announced: "transfer start bytes=C ...".
std::uint64_t TransferredBytes(const SimProcess& box) {
  const std::vector<std::string> starts = box.TraceMatching("transfer start bytes=");
  // Returns 0 unless exactly one transfer start appears in the trace.
  if (starts.size() != 1) return 0;
  // stoull stops at the first non-digit, so the text after the count is ignored.
  return std::stoull(starts[0].substr(starts[0].find("bytes=") + 6));
}

// The tests pass 0 for an upgrade and 1 for a dump; the boot part is included unless a test turns
// it off afterwards.
void Configure(BoxRun& run, const SimProcess& box, int operation, const std::string& file) {
  SharedState& settings = run.Settings();
  settings.m_strPortPath = box.LinkPath();
  settings.m_nOperation = operation;
  settings.m_strFileName = file;
  settings.m_strProjectDir = STBFLASH_EXAMPLES;
  settings.m_bIncludeBoot = 1;
}

TEST(TwoRuns, AnUpgradeAndADumpAtOnceEachGetTheirOwnBoxRight) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  // One box starts erased and the other holds seeded random bytes, so a dump of the wrong box
  // could not match.
  Bytes erased(kFlashSize, 0xFF);
  Bytes random(kFlashSize);
  std::mt19937 generator(11);
  for (auto& b : random) b = static_cast<std::uint8_t>(generator());
  auto upgradeBox = StartBox(dir / "flash-a.bin", erased);
  auto dumpBox = StartBox(dir / "flash-b.bin", random);
  ASSERT_TRUE(upgradeBox->Ok()) << upgradeBox->Error();
  ASSERT_TRUE(dumpBox->Ok()) << dumpBox->Error();

  const Bytes firmware = stbtest::StandardFirmware(96 * 1024, 8 * 1024, 2).Build();
  ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", firmware));

  Outcome upgradeSeen, dumpSeen;
  BoxRun upgrade(&upgradeSeen);
  BoxRun dump(&dumpSeen);
  upgradeSeen.run = &upgrade;
  dumpSeen.run = &dump;
  Configure(upgrade, *upgradeBox, 0, dir / "fw.bin");
  Configure(dump, *dumpBox, 1, dir / "dump.bin");
  std::uint32_t bootSize = 0;
  // FindBootChunk returns 1 when it finds the boot part and gives its size, which the upgrade
  // settings need.
  ASSERT_EQ(FindBootChunk(dir / "fw.bin", &bootSize), 1);
  upgrade.Settings().m_nBootChunkSize = static_cast<int>(bootSize);

  // Both runs start before either is waited on, so they overlap.
  upgrade.Start();
  dump.Start();
  ASSERT_TRUE(upgrade.WaitEnded(kRunLimitMs));
  ASSERT_TRUE(dump.WaitEnded(kRunLimitMs));

  const std::vector<std::string> up = upgradeSeen.Lines();
  EXPECT_TRUE(Has(up, "burn ok") && Has(up, "end ok")) << Show(up);
  EXPECT_FALSE(Has(up, "done dump")) << "the dump's events stay with its own run";
  const std::vector<std::string> down = dumpSeen.Lines();
  EXPECT_TRUE(Has(down, "dump ok") && Has(down, "end ok")) << Show(down);
  EXPECT_FALSE(Has(down, "burn question")) << Show(down);

  const Bytes flashA = upgradeBox->ReadFlash();
  ASSERT_GE(flashA.size(), firmware.size());
  // With the boot part included, the image lands from flash offset 0 and the rest of the flash
  // stays erased.
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flashA.begin())) << "the image at its file offset";
  EXPECT_TRUE(std::all_of(flashA.begin() + firmware.size(), flashA.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(dumpBox->ReadFlash(), random) << "a dump changes nothing on its box";
  EXPECT_EQ(ReadFile(dir / "dump.bin"), random);

  // Each run's summary figures, from its own transfer.
  const std::vector<TransferFigures> sent = upgradeSeen.Figures();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].phase, RunStep::kDownload);
  EXPECT_EQ(sent[0].imageBytes, firmware.size());
  EXPECT_EQ(sent[0].lineBytes, TransferredBytes(*upgradeBox)) << "the stream as announced";
  // Fewer line bytes than image bytes shows the stream was compressed.
  EXPECT_LT(sent[0].lineBytes, sent[0].imageBytes) << "compressed";
  EXPECT_EQ(sent[0].address, 0u) << "boot loader included";
  EXPECT_GT(sent[0].seconds, 0);
  const std::vector<TransferFigures> read = dumpSeen.Figures();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].phase, RunStep::kDump);
  EXPECT_EQ(read[0].imageBytes, kFlashSize);
  EXPECT_EQ(read[0].lineBytes, kFlashSize);
  EXPECT_GT(read[0].seconds, 0);
  // The figures come before the burn question and the dump's end.
  const auto before = [](const std::vector<std::string>& lines, const std::string& a, const std::string& b) {
    // Compares the positions of first occurrences in the noted lines.
    return std::find(lines.begin(), lines.end(), a) < std::find(lines.begin(), lines.end(), b);
  };
  EXPECT_TRUE(before(up, "figures download", "burn question")) << Show(up);
  EXPECT_TRUE(before(down, "figures dump", "dump ok")) << Show(down);
}

TEST(TwoRuns, UpgradesSharingOneFirmwareSendWhatWasReadOnce) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes erased(kFlashSize, 0xFF);
  auto boxA = StartBox(dir / "flash-a.bin", erased);
  auto boxB = StartBox(dir / "flash-b.bin", erased);
  ASSERT_TRUE(boxA->Ok()) << boxA->Error();
  ASSERT_TRUE(boxB->Ok()) << boxB->Error();

  const Bytes firmware = stbtest::StandardFirmware(96 * 1024, 8 * 1024, 2).Build();
  const std::string path = dir / "fw.bin";
  ASSERT_TRUE(stbtest::WriteBytes(path, firmware));
  std::uint32_t bootSize = 0;
  ASSERT_EQ(FindBootChunk(path, &bootSize), 1);

  Outcome seenA, seenB;
  BoxRun runA(&seenA), runB(&seenB);
  seenA.run = &runA;
  seenB.run = &runB;
  Configure(runA, *boxA, 0, path);
  Configure(runB, *boxB, 0, path);
  for (BoxRun* run : {&runA, &runB}) {
    // With the boot part left out, the figures start at bootSize and count only the image past it.
    run->Settings().m_bIncludeBoot = 0;
    run->Settings().m_nBootChunkSize = static_cast<int>(bootSize);
  }
  // The firmware is prepared once from run A's settings, and both runs share it only after Wait
  // reports success.
  auto shared = std::make_shared<const PreparedFirmware>(FirmwareSourceOf(runA.Settings()));
  ASSERT_EQ(shared->Wait(nullptr), kSuccess);
  // Neither run reads the file again: what it holds now never reaches a box.
  const Bytes other = stbtest::StandardFirmware(96 * 1024, 8 * 1024, 2, 99).Build();
  ASSERT_NE(other, firmware);
  // The file is overwritten with different firmware; the boxes must still get the first image, so
  // the runs send only the prepared bytes.
  ASSERT_TRUE(stbtest::WriteBytes(path, other));
  runA.UseFirmware(shared);
  runB.UseFirmware(shared);

  runA.Start();
  runB.Start();
  ASSERT_TRUE(runA.WaitEnded(kRunLimitMs));
  ASSERT_TRUE(runB.WaitEnded(kRunLimitMs));

  for (auto [seen, box] : {std::pair{&seenA, boxA.get()}, std::pair{&seenB, boxB.get()}}) {
    const std::vector<std::string> lines = seen->Lines();
    EXPECT_TRUE(Has(lines, "burn ok") && Has(lines, "end ok")) << Show(lines);
    const Bytes flash = box->ReadFlash();
    // Compared from bootSize on, the part the runs send.
    EXPECT_TRUE(std::equal(firmware.begin() + bootSize, firmware.end(), flash.begin() + bootSize));
    // Each box was announced the length of the one shared stream.
    EXPECT_EQ(TransferredBytes(*box), shared->LineBytes().size());
    const std::vector<TransferFigures> figures = seen->Figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].address, bootSize);
    EXPECT_EQ(figures[0].imageBytes, firmware.size() - bootSize);
    EXPECT_EQ(figures[0].lineBytes, shared->LineBytes().size());
  }
}

// A front end's own thread works on the run it is handed and on nothing
// else: there is no run to be found from a thread, only the objects passed
// to it. Handed run A, a plain thread reads A's device and runs A's box,
// while run B, started meanwhile from here, keeps its device, box and events.
TEST(TwoRuns, AThreadHandedOneRunSeesThatRunAlone) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  // Both flashes come from one generator, so they differ and a dump of the wrong box would not
  // match its file.
  Bytes flashA(kFlashSize), flashB(kFlashSize);
  std::mt19937 generator(5);
  for (Bytes* flash : {&flashA, &flashB})
    for (auto& b : *flash) b = static_cast<std::uint8_t>(generator());
  auto boxA = StartBox(dir / "flash-a.bin", flashA);
  auto boxB = StartBox(dir / "flash-b.bin", flashB);
  ASSERT_TRUE(boxA->Ok()) << boxA->Error();
  ASSERT_TRUE(boxB->Ok()) << boxB->Error();

  Outcome seenA, seenB;
  // seen.run stays null here, because dumps raise no burn question, the only callback that uses
  // it.
  BoxRun runA(&seenA), runB(&seenB);
  Configure(runA, *boxA, 1, dir / "dump-a.bin");
  Configure(runB, *boxB, 1, dir / "dump-b.bin");

  std::string pathSeen;
  bool ended = false;
  // The thread gets run A and places for its answers; nothing else.
  std::thread frontEnd([&run = runA, &pathSeen, &ended] {
    pathSeen = run.Settings().m_strPortPath;
    run.Start();
    ended = run.WaitEnded(kRunLimitMs);
  });
  // Run B starts from the test thread while A may already be running.
  runB.Start();
  ASSERT_TRUE(runB.WaitEnded(kRunLimitMs));
  // The join comes before pathSeen and ended are read, since the thread writes them.
  frontEnd.join();

  EXPECT_EQ(pathSeen, boxA->LinkPath());
  EXPECT_EQ(runB.Settings().m_strPortPath, boxB->LinkPath());
  ASSERT_TRUE(ended);
  for (auto [seen, box, file, flash] : {std::tuple{&seenA, boxA.get(), dir / "dump-a.bin", &flashA},
                                        std::tuple{&seenB, boxB.get(), dir / "dump-b.bin", &flashB}}) {
    const std::vector<std::string> lines = seen->Lines();
    // Each run ends once and each box saw one dump start, so neither run reached the other's box.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dump ok"), 1) << Show(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "end ok"), 1) << Show(lines);
    EXPECT_EQ(box->TraceMatching("dump start").size(), 1u) << "one run reached " << box->LinkPath();
    EXPECT_EQ(ReadFile(file), *flash) << file;
  }
}

TEST(BoxRunVerify, ReadsTheFlashBackBeforeTheRebootAndSaysSoBeforeTheBurnsEnd) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  auto box = StartBox(dir / "flash.bin", Bytes(kFlashSize, 0xFF));
  ASSERT_TRUE(box->Ok()) << box->Error();
  const Bytes firmware = stbtest::StandardFirmware(96 * 1024, 8 * 1024, 2).Build();
  ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", firmware));

  Outcome seen;
  BoxRun run(&seen);
  seen.run = &run;
  Configure(run, *box, 0, dir / "fw.bin");
  // With verify on, the run reads the flash back after the burn.
  run.Settings().m_bVerify = 1;
  run.Start();
  ASSERT_TRUE(run.WaitEnded(kRunLimitMs));

  const std::vector<std::string> lines = seen.Lines();
  // Index of the first occurrence, or lines.size() when the line is absent.
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  ASSERT_TRUE(Has(lines, "verified") && Has(lines, "burn ok") && Has(lines, "end ok")) << Show(lines);
  EXPECT_LT(at("verified"), at("burn ok")) << Show(lines);
  // The read-back adds no second set of transfer figures.
  EXPECT_EQ(seen.Figures().size(), 1u) << "the read-back is no dump of its own";
  const long burned = TraceIndex(*box, "burn done");
  const long dumped = TraceIndex(*box, "dump start offset=0");
  const long rebooted = TraceIndex(*box, "command reboot accepted");
  // In the box's trace the burn finishes first, then a dump from offset 0, then the reboot command
  // is accepted.
  EXPECT_TRUE(burned >= 0 && burned < dumped && dumped < rebooted) << burned << " " << dumped << " " << rebooted;
}

}  // namespace
