// stbflash upgrade --verify against stbsim: the flash is read back after the
// burn and compared with the image; a byte the box spoiled while burning
// fails the run with its flash offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_process.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

namespace {

constexpr int kRunLimitMs = 120000;
constexpr std::size_t kBoot = 8 * 1024;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Show(const stbtest::CliResult& r) {
  return "exit " + std::to_string(r.status) + "\nout:\n" + r.out + "\nerr:\n" + r.err;
}

// Where `needle` first appears in the box's trace; -1 when it does not.
long TraceIndex(const SimProcess& box, const std::string& needle) {
  const std::vector<std::string> lines = box.TraceLines();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return static_cast<long>(i);
  return -1;
}

class CliVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    firmware = stbtest::StandardFirmware(96 * 1024, kBoot, 2).Build();
    ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", firmware));
  }

  // An upgrade without the boot loader, so the image goes to flash offset
  // kBoot, on a small box with `faults`.
  stbtest::CliResult Upgrade(SimProcess& box) {
    stbtest::CliProcess cli(
        STBFLASH_PATH,
        {"upgrade", "--port", box.LinkPath(), "--project-dir", STBFLASH_EXAMPLES, "--yes", "--verify", dir / "fw.bin"},
        dir.path());
    EXPECT_TRUE(cli.Started());
    return cli.Wait(kRunLimitMs);
  }

  static std::vector<std::string> Box(std::vector<std::string> faults = {}) {
    std::vector<std::string> args = {"--reset-after", "20", "--flash-size", "262144"};
    args.insert(args.end(), faults.begin(), faults.end());
    return args;
  }

  stbtest::PrivateDir dir;
  std::vector<std::uint8_t> firmware;
};

TEST_F(CliVerifyTest, AFlashThatHoldsTheImagePassesAfterAReadBackBeforeTheReboot) {
  SimProcess box(Box());
  ASSERT_TRUE(box.Ok()) << box.Error();
  const stbtest::CliResult r = Upgrade(box);
  ASSERT_EQ(r.status, 0) << Show(r);
  EXPECT_FALSE(Has(r.err, "Verify failed")) << r.err;
  EXPECT_TRUE(Has(r.out, "Program upgrade finished successfully .")) << r.out;
  // The read-back's progress is the verify's, not a second download.
  EXPECT_TRUE(Has(r.err, "Verify: 100%")) << r.err;
  EXPECT_EQ(r.err.find("Download: 100%"), r.err.rfind("Download: 100%")) << r.err;

  const std::vector<std::uint8_t> flash = box.ReadFlash();
  EXPECT_TRUE(std::equal(firmware.begin() + kBoot, firmware.end(), flash.begin() + kBoot));
  const long burned = TraceIndex(box, "burn done");
  const long dumped = TraceIndex(box, "dump start offset=0");
  const long rebooted = TraceIndex(box, "command reboot accepted");
  EXPECT_TRUE(burned >= 0 && burned < dumped && dumped < rebooted) << burned << " " << dumped << " " << rebooted;
}

TEST_F(CliVerifyTest, ASpoiledByteFailsTheRunWithItsFlashOffsetAndTheBoxIsStillRebooted) {
  // Inside the image, in its second 64 KiB burn block.
  constexpr std::uint32_t kSpoiled = kBoot + 70000;
  SimProcess box(Box({"--burn-corrupt", std::to_string(kSpoiled)}));
  ASSERT_TRUE(box.Ok()) << box.Error();
  const stbtest::CliResult r = Upgrade(box);
  EXPECT_EQ(r.status, 1) << Show(r);
  char expected[48];
  std::snprintf(expected, sizeof expected, "Verify failed at 0x%08X.", kSpoiled);
  EXPECT_TRUE(Has(r.err, expected)) << Show(r);
  EXPECT_FALSE(Has(r.out, "Program upgrade finished successfully")) << "no success without a verified flash";
  EXPECT_FALSE(box.TraceMatching("fault burn-corrupt at=" + std::to_string(kSpoiled)).empty());
  EXPECT_GE(TraceIndex(box, "command reboot accepted"), 0) << "rebooted whatever the verify found";

  const std::vector<std::uint8_t> flash = box.ReadFlash();
  EXPECT_EQ(flash[kSpoiled], firmware[kSpoiled] ^ 0x01) << "one bit flipped";
}

}  // namespace
