// Boot-loader frame layout, block decomposition and the host-side image of
// the box's memory.
#include <gtest/gtest.h>

#include <vector>

#include "bringup/boot_loader.h"
#include "bringup/bringup_state.h"
#include "bringup/project_download.h"
#include "support/run_pieces.h"

using namespace stbflash;

namespace {

// The address follows the code byte, low byte first: 0xB8033000 becomes 00 30 03 B8.
TEST(BootFrame, AddressIsLittleEndian) {
  EXPECT_EQ(MakeBootFrame(0x42, 0xB8000000), (BootFrame{0x42, 0x00, 0x00, 0x00, 0xB8}));
  EXPECT_EQ(MakeBootFrame(kFrameRun, 0xB8033000), (BootFrame{0x50, 0x00, 0x30, 0x03, 0xB8}));
  EXPECT_EQ(MakeBootFrame(kFrameRun, 0xBFE00800), (BootFrame{0x50, 0x00, 0x08, 0xE0, 0xBF}));
}

// Flattens SplitBlock's pieces into (power, offset) pairs so a whole decomposition compares in one
// EXPECT_EQ; 16 slots hold the most pieces the cases below can yield.
std::vector<std::pair<int, std::uint32_t>> Split(std::uint32_t length) {
  BlockPiece pieces[16];
  const int count = SplitBlock(length, pieces);
  std::vector<std::pair<int, std::uint32_t>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(pieces[i].m_nPower, pieces[i].m_nOffset);
  return out;
}

TEST(BlockSplit, PowersOfTwoLargestFirst) {
  using Pieces = std::vector<std::pair<int, std::uint32_t>>;
  EXPECT_EQ(Split(0), Pieces{});
  EXPECT_EQ(Split(4), (Pieces{{2, 0}}));
  // 100 = 64 + 32 + 4; each offset is the sum of the pieces before it: 0, 64, 96.
  EXPECT_EQ(Split(100), (Pieces{{6, 0}, {5, 64}, {2, 96}}));
  EXPECT_EQ(Split(128), (Pieces{{7, 0}}));
  EXPECT_EQ(Split(44), (Pieces{{5, 0}, {3, 32}, {2, 40}}));
  // 65535 has all sixteen low bits set, so it gives sixteen pieces, ending with one byte at 65534.
  EXPECT_EQ(Split(65535).size(), 16u);
  EXPECT_EQ(Split(65535).back(), (std::pair<int, std::uint32_t>{0, 65534}));
  // A length of 65536 yields no pieces, the same as a length of zero.
  EXPECT_EQ(Split(65536), Pieces{});
}

// The port is never opened: a block that got as far as a frame would fail.
TEST(BlockSplit, TooLongBlocksFailWithoutAPort) {
  stbtest::BringupPieces pieces;
  BringupContext bringup = pieces.Context();
  std::vector<std::uint8_t> data(65536);
  EXPECT_FALSE(WriteTargetMemory(bringup, data.data(), 0, 65536));
  EXPECT_FALSE(ReadTargetMemory(bringup, data.data(), 0, 65536));
  // A zero length writes or reads nothing and still succeeds.
  EXPECT_TRUE(WriteTargetMemory(bringup, data.data(), 0, 0));
  EXPECT_TRUE(ReadTargetMemory(bringup, data.data(), 0, 0));
}

TEST(TargetImageStore, PagesAppearZeroFilledOnFirstTouch) {
  TargetImageStore store;
  EXPECT_EQ(store.PagesInUse(), 0);
  std::uint32_t available = 0;
  // Locate also reports the bytes left before the page ends: 0xA03FFFFE sits two bytes before
  // 0xA0400000, where the next page starts.
  std::uint8_t* at = store.Locate(0xA03FFFFE, &available);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(at[0], 0);
  EXPECT_EQ(at[1], 0);
  at[0] = 0x5A;
  EXPECT_EQ(store.PagesInUse(), 1);

  std::uint8_t* next = store.Locate(0xA0400000, &available);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(available, TargetImageStore::kPageSize);
  EXPECT_EQ(store.PagesInUse(), 2);
  EXPECT_EQ(*store.Locate(0xA03FFFFE, &available), 0x5A);

  // The last page of the address space.
  std::uint8_t* last = store.Locate(0xFFFFFFFF, &available);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(available, 1u);

  // After FreeAll, the same address gets a new zero-filled page, so the 0x5A written earlier is
  // gone.
  store.FreeAll();
  EXPECT_EQ(store.PagesInUse(), 0);
  EXPECT_EQ(*store.Locate(0xA03FFFFE, &available), 0);
}

}  // namespace
