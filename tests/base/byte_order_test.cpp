#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace stbflash;

namespace {

using Bytes4 = std::array<std::uint8_t, 4>;

// The packet line and chunk headers put the high byte first; boot-loader
// frames and target memory words the low byte first.
TEST(ByteOrder, ThirtyTwoBitWordsOnBothOrders) {
  struct Case {
    std::uint32_t value;
    Bytes4 big;
    Bytes4 little;
  };
  const Case cases[] = {
      {0x12345678u, {0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}},
      {0xE3000010u, {0xE3, 0x00, 0x00, 0x10}, {0x10, 0x00, 0x00, 0xE3}},
      {0xA0000100u, {0xA0, 0x00, 0x01, 0x00}, {0x00, 0x01, 0x00, 0xA0}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0u, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes4 out{};
    WriteBe32(out.data(), c.value);
    EXPECT_EQ(out, c.big) << std::hex << c.value;
    EXPECT_EQ(ReadBe32(c.big.data()), c.value);
    WriteLe32(out.data(), c.value);
    EXPECT_EQ(out, c.little) << std::hex << c.value;
    EXPECT_EQ(ReadLe32(c.little.data()), c.value);
  }
}

// The LZMA header's 8-byte size, low byte first; nothing written past it.
TEST(ByteOrder, SixtyFourBitLittleEndianStaysInItsEightBytes) {
  std::array<std::uint8_t, 10> out{};
  out.fill(0xAA);
  WriteLe64(out.data() + 1, 0x0102030405060708ull);
  const std::array<std::uint8_t, 10> expected = {0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA};
  EXPECT_EQ(out, expected);
}

}  // namespace
