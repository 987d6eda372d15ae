// The firmware read and compressed ahead of the download, and the verify's
// comparison of the flash read back with the image.
#include "operations/prepared_firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "operations/compression.h"
#include "operations/verify.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"

using namespace stbflash;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies a span's bytes into a vector so they compare with EXPECT_EQ.
Bytes Span(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

Bytes RandomBytes(std::size_t size) {
  // A fixed seed of 5 gives the same bytes on every run; random bytes do not compress, so the
  // prepared stream grows.
  std::mt19937 rng(5);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

class PreparedFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // Every call writes the same fw.bin, replacing the previous case's file.
  std::string Write(const Bytes& bytes) {
    const std::string path = dir / "fw.bin";
    EXPECT_TRUE(stbtest::WriteBytes(path, bytes));
    return path;
  }

  stbtest::PrivateDir dir;
};

TEST_F(PreparedFirmwareTest, TheStreamIsWhatTheTransfersOwnCompressionSends) {
  const Bytes file = stbtest::FirmwareLikeBytes(300 * 1024, 3);
  constexpr std::size_t kOffset = 8 * 1024;
  const Bytes image(file.begin() + kOffset, file.end());

  // The source is the path, the offset where the image starts, and whether to compress.
  PreparedFirmware firmware({Write(file), kOffset, true});
  // A null poll waits for the work without any cancel check.
  ASSERT_EQ(firmware.Wait(nullptr), kSuccess);
  EXPECT_EQ(Span(firmware.Image()), image) << "the image starts at the offset";
  ASSERT_TRUE(firmware.Compressed());

  Bytes reference = image;
  // Goes in as the input length and comes out as the compressed length, used to trim the
  // reference.
  std::uint32_t size = static_cast<std::uint32_t>(reference.size());
  ASSERT_EQ(CompressImage(reference.data(), &size, reference.size(), nullptr), kSuccess);
  reference.resize(size);
  EXPECT_EQ(Span(firmware.LineBytes()), reference);
}

TEST_F(PreparedFirmwareTest, TheImageGoesAsItIsWhenCompressionIsOffOrDoesNotHelp) {
  struct Case {
    const char* name;
    Bytes file;
    bool compress;
  };
  const Case cases[] = {
      {"compression off", stbtest::FirmwareLikeBytes(64 * 1024), false},
      {"random bytes grow", RandomBytes(64 * 1024), true},
      {"empty image", Bytes{}, true},
  };
  for (const Case& c : cases) {
    PreparedFirmware firmware({Write(c.file), 0, c.compress});
    ASSERT_EQ(firmware.Wait(nullptr), kSuccess) << c.name;
    EXPECT_FALSE(firmware.Compressed()) << c.name;
    EXPECT_EQ(Span(firmware.LineBytes()), c.file) << c.name;
    EXPECT_EQ(Span(firmware.Image()), c.file) << c.name;
  }
}

TEST_F(PreparedFirmwareTest, FileFailuresAreKeptForTheDownloadToReport) {
  const std::string path = Write(Bytes(1000, 0x5A));
  struct Case {
    const char* name;
    FirmwareSource source;
    ResultCode expected;
  };
  // An offset of 1001 on a 1000-byte file lies past its end. An offset of -1 stands for a boot
  // chunk that was never measured; both give kReadFileError.
  const Case cases[] = {
      {"missing file", {dir / "none.bin", 0, true}, kOpenFileError},
      {"a folder", {dir.path(), 0, true}, kOpenFileError},
      {"offset past the end", {path, 1001, true}, kReadFileError},
      {"boot chunk not measured", {path, -1, true}, kReadFileError},
  };
  for (const Case& c : cases) {
    PreparedFirmware firmware(c.source);
    EXPECT_EQ(firmware.Wait(nullptr), c.expected) << c.name;
  }
  // An offset equal to the file length is accepted and yields an empty image.
  PreparedFirmware whole({path, 1000, true});
  EXPECT_EQ(whole.Wait(nullptr), kSuccess) << "an offset at the end leaves an empty image";
  EXPECT_TRUE(whole.Image().empty());
}

// Global, because CancelPoll is a plain function with no capture to read it through.
std::atomic<int> g_cancel{0};
int CancelPoll() { return g_cancel.load(); }

TEST_F(PreparedFirmwareTest, AWaiterGivesUpOnItsCancelAndCancelStopsTheWork) {
  // 8 MiB take seconds to compress: both cancels land while it runs.
  PreparedFirmware firmware({Write(stbtest::FirmwareLikeBytes(8 << 20)), 0, true});
  // Only this waiter gives up here; the compression keeps running until Cancel below.
  g_cancel = 1;
  EXPECT_EQ(firmware.Wait(CancelPoll), kUserCancel) << "the waiter's cancel";
  g_cancel = 0;
  firmware.Cancel();
  EXPECT_EQ(firmware.Wait(CancelPoll), kUserCancel) << "the work's own cancel";
}

TEST(FirstFlashDifference, NamesTheFlashOffsetOfTheFirstWrongOrMissingByte) {
  const Bytes image = {1, 2, 3, 4};
  // 16 bytes of 0xFF with the image {1,2,3,4} at offsets 8 to 11.
  Bytes flash(16, 0xFF);
  std::copy(image.begin(), image.end(), flash.begin() + 8);
  Bytes spoiled = flash;
  spoiled[10] ^= 0x01;
  Bytes twoWrong = spoiled;
  twoWrong[11] = 0;

  struct Case {
    const char* name;
    Bytes flash;
    std::uint32_t address;
    std::optional<std::uint32_t> expected;
  };
  // At address 7 the comparison reads FF,1,2,3 against 1,2,3,4, so it differs at once at 7. A
  // 10-byte dump covers 8 and 9, then byte 10 is missing, so 10 is named. A 4-byte dump misses the
  // whole range, so 8 is named. A 12-byte dump ends exactly at 11 and matches.
  const Case cases[] = {
      {"equal", flash, 8, std::nullopt},
      {"one bit", spoiled, 8, 10},
      {"the first of two", twoWrong, 8, 10},
      {"wrong address", flash, 7, 7},
      {"dump ends inside the range", Bytes(flash.begin(), flash.begin() + 10), 8, 10},
      {"dump ends before the range", Bytes(flash.begin(), flash.begin() + 4), 8, 8},
      {"range ends the flash", Bytes(flash.begin(), flash.begin() + 12), 8, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstFlashDifference(c.flash, c.address, image), c.expected) << c.name;
  }
  // The offset 0x23E8 is printed as eight upper-case hex digits.
  EXPECT_EQ(VerifyFailureText(0x23E8), "Verify failed at 0x000023E8.");
}

}  // namespace
