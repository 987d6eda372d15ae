// Two runs at once in one process, each with its own stbsim box: one
// upgrades, the other dumps, and neither sees anything of the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/run_threads.h"
#include "operations/firmware_check.h"
#include "run/run.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kRunLimitMs = 120000;
constexpr std::size_t kFlashSize = 256 * 1024;

// Notes what one run reports; gives the go-ahead when asked.
class Outcome final : public RunObserver {
 public:
  BoxRun* run = nullptr;

  void OnStatus(RunStep, std::string_view text) override { Note("status " + std::string(text)); }
  void OnStepDone(RunStep step) override { Note(std::string("done ") + RunStepName(step)); }
  void OnHandOver() override {}
  void OnProgress(RunStep, std::uint64_t, std::uint64_t) override {}
  void OnBurnQuestion(std::string_view) override {
    Note("burn question");
    run->GoAhead();
  }
  int Ask(std::string_view text, std::string_view, int, int) override {
    Note("message " + std::string(text));
    return kAnswerOk;
  }
  void OnFailure(std::string_view text) override { Note("failure " + std::string(text)); }
  void OnOperationEnd(RunStep step, bool ok, std::string_view) override {
    Note(std::string(RunStepName(step)) + (ok ? " ok" : " failed"));
  }
  void OnRunEnd(bool ok) override { Note(ok ? "end ok" : "end failed"); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  void Note(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::unique_ptr<SimProcess> StartBox(const std::string& flashPath, const Bytes& flash) {
  EXPECT_TRUE(stbtest::WriteBytes(flashPath, flash));
  SimProcess::Options options;
  options.flashPath = flashPath;
  options.args = {"--reset-after", "20", "--frame-gap", "100"};
  return std::make_unique<SimProcess>(options);
}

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
  ASSERT_EQ(FindBootChunk(dir / "fw.bin", &bootSize), 1);
  upgrade.Settings().m_nBootChunkSize = static_cast<int>(bootSize);

  upgrade.Start();
  dump.Start();
  ASSERT_TRUE(upgrade.WaitEnded(kRunLimitMs));
  ASSERT_TRUE(dump.WaitEnded(kRunLimitMs));
  // The threads' last steps outside the runs, before the process may end.
  ASSERT_TRUE(WaitRunThreadsIdle(kRunLimitMs));

  const std::vector<std::string> up = upgradeSeen.Lines();
  EXPECT_TRUE(Has(up, "burn ok") && Has(up, "end ok")) << Show(up);
  EXPECT_FALSE(Has(up, "done dump")) << "the dump's events stay with its own run";
  const std::vector<std::string> down = dumpSeen.Lines();
  EXPECT_TRUE(Has(down, "dump ok") && Has(down, "end ok")) << Show(down);
  EXPECT_FALSE(Has(down, "burn question")) << Show(down);

  const Bytes flashA = upgradeBox->ReadFlash();
  ASSERT_GE(flashA.size(), firmware.size());
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flashA.begin())) << "the image at its file offset";
  EXPECT_TRUE(std::all_of(flashA.begin() + firmware.size(), flashA.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(dumpBox->ReadFlash(), random) << "a dump changes nothing on its box";
  std::ifstream in(dir / "dump.bin", std::ios::binary);
  const Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(dumped, random);
}

}  // namespace
