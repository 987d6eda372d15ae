// Unpacking "transfer -z" streams.
#include "sim/lzma_image.h"

#include <gtest/gtest.h>

#include "lzma_stream.h"

namespace stbsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills a deterministic pattern from the low byte of (i*7) xor (i>>9). For i = 600 that is 4200 ^
// 1 = 4201, stored as 0x69. The >>9 term keeps the bytes from repeating every 256 positions.
Bytes Image(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  return b;
}

TEST(UnpackLzmaAlone, BothHeaderShapesUnpack) {
  const Bytes image = Image(100000);
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "real size, no end marker" : "size unknown, end marker");
    const Bytes stream = simtest::LzmaAlone(image, known);
    ASSERT_FALSE(stream.empty());
    // The properties byte is (pb*5+lp)*9+lc, and 0x6C = 108 = (2*5+2)*9+0, which is lc 0, lp 2 and
    // pb 2.
    EXPECT_EQ(stream[0], 0x6C);
    Bytes out;
    std::string why;
    ASSERT_TRUE(UnpackLzmaAlone(stream, static_cast<std::uint32_t>(image.size()), out, why)) << why;
    EXPECT_EQ(out, image);
  }
}

TEST(UnpackLzmaAlone, RefusesWhatTheBoxCannotUse) {
  const Bytes image = Image(50000);
  const Bytes good = simtest::LzmaAlone(image, true);
  const auto size = static_cast<std::uint32_t>(image.size());
  struct Case {
    const char* name;
    Bytes stream;
    std::uint32_t announced;
  };
  // Flipping bits mid-stream and cutting off the last 40 bytes must both fail. The header is 13
  // bytes: 1 properties byte, 4 dictionary bytes and 8 size bytes, hence the 13-byte and 12-byte
  // cases below.
  Bytes corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  Bytes truncated(good.begin(), good.end() - 40);
  const Bytes unknownSize = simtest::LzmaAlone(image, false);
  const std::vector<Case> cases = {
      {"announced size differs from header", good, size - 1},
      {"stream unpacks to fewer bytes than announced", unknownSize, size + 1},
      {"stream unpacks to more bytes than announced", unknownSize, size - 1},
      {"corrupt data", corrupt, size},
      {"truncated", truncated, size},
      {"header only", Bytes(good.begin(), good.begin() + 13), size},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 12), size},
      {"lc 3 lp 0", simtest::LzmaAlone(image, true, 3, 0), size},
  };
  // Every refusal must give a reason and leave out empty, so no partly unpacked image reaches the
  // caller.
  for (const Case& c : cases) {
    Bytes out;
    std::string why;
    EXPECT_FALSE(UnpackLzmaAlone(c.stream, c.announced, out, why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

}  // namespace
}  // namespace stbsim
