// The boot loader's frame parser and the box's memory map.
#include <gtest/gtest.h>

#include <vector>

#include "sim/rom_frames.h"
#include "sim/sim_memory.h"

namespace stbsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds one byte at a time, as the line delivers them, and copies out each frame as soon as Feed
// reports it complete.
std::vector<RomFrame> Parse(RomFrameParser& parser, const Bytes& bytes) {
  std::vector<RomFrame> frames;
  for (std::uint8_t b : bytes) {
    if (parser.Feed(b)) frames.push_back(parser.Frame());
  }
  return frames;
}

TEST(RomFrameParser, DecodesEveryFrameKind) {
  RomFrameParser parser;
  // ww b8000000 1, a 128-byte write, read of 32 KiB, run, sync, a stray byte.
  Bytes wire = {0x42, 0x00, 0x00, 0x00, 0xB8, 0x01, 0x00, 0x00, 0x00};
  // Header byte 0x40+n announces a write of 2^n bytes after a little-endian address. So 0x42 above
  // writes 4 bytes at 0xB8000000, and 0x47 here writes 128 bytes at 0xBFE00800.
  wire.push_back(0x47);
  for (std::uint8_t b : {0x00, 0x08, 0xE0, 0xBF}) wire.push_back(b);
  for (int i = 0; i < 128; ++i) wire.push_back(static_cast<std::uint8_t>(i));
  // 0x3F reads 2^15 = 32768 bytes at 0x01020304, 0x50 runs at 0xB8033000, 0x60 is a sync with no
  // address, and 0x07 matches no kind.
  for (std::uint8_t b : {0x3F, 0x04, 0x03, 0x02, 0x01, 0x50, 0x00, 0x30, 0x03, 0xB8, 0x60, 0x07}) wire.push_back(b);
  const auto frames = Parse(parser, wire);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].kind, RomFrame::Kind::kWrite);
  EXPECT_EQ(frames[0].address, 0xB8000000u);
  EXPECT_EQ(frames[0].data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(frames[1].address, 0xBFE00800u);
  EXPECT_EQ(frames[1].length, 128u);
  EXPECT_EQ(frames[1].data[127], 127);
  EXPECT_EQ(frames[2].kind, RomFrame::Kind::kRead);
  EXPECT_EQ(frames[2].address, 0x01020304u);
  EXPECT_EQ(frames[2].length, 32768u);
  EXPECT_EQ(frames[3].kind, RomFrame::Kind::kRun);
  EXPECT_EQ(frames[3].address, 0xB8033000u);
  EXPECT_EQ(frames[4].kind, RomFrame::Kind::kSync);
  EXPECT_EQ(frames[5].kind, RomFrame::Kind::kUnknown);
  EXPECT_EQ(frames[5].code, 0x07);
  EXPECT_FALSE(parser.Partial());
}

TEST(RomFrameParser, WakeUpBurstLeavesPartialFrameUntilDropped) {
  RomFrameParser parser;
  // Ten 0x42: one whole Write frame (9 bytes), then one byte of the next.
  const auto frames = Parse(parser, Bytes(10, 0x42));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 0x42424242u);
  // The tenth byte began a new header, so the parser stays mid-header until Drop discards that one
  // byte.
  EXPECT_TRUE(parser.InHeader());
  EXPECT_EQ(parser.Drop(), 1u);
  // After the drop a sync byte is a sync again.
  const auto after = Parse(parser, {0x60});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].kind, RomFrame::Kind::kSync);
}

TEST(SimMemory, SdramIgnoresWritesAndReadsGarbageUntilSetUp) {
  SimMemory m;
  const Bytes zero = {0, 0, 0, 0};
  // Inside the SDRAM window before setup, Write reports all 4 bytes as ignored and Written stays
  // false; outside the window it returns 0.
  EXPECT_EQ(m.Write(0xA0000100, zero), 4u);
  EXPECT_FALSE(m.Written(0xA0000100, 4));
  const Bytes first = m.Read(0xA0000100, 4), second = m.Read(0xA0000100, 4);
  // Reads give junk that changes between calls and avoids 0x00, 0xFF and kUpgradeMode.
  EXPECT_NE(first, zero);
  EXPECT_NE(first, second);
  for (std::uint8_t b : m.Read(0xA0000100, 256)) {
    EXPECT_NE(b, 0x00);
    EXPECT_NE(b, 0xFF);
    EXPECT_NE(b, kUpgradeMode);
  }
  // Outside the window: plain RAM, the loader test word included.
  const Bytes word = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(m.Write(kLoaderTestWord, word), 0u);
  EXPECT_EQ(m.Read(kLoaderTestWord, 4), word);
}

TEST(SimMemory, ControllerRegisterBit0SetsSdramUp) {
  struct Case {
    Bytes data;
    bool ready;
  };
  // Only bit 0 of the first byte counts: {0x01} alone is enough, while a 1 in the second byte, or
  // 0xFE with every other bit set, leaves SDRAM down.
  for (const Case& c : {Case{{0x00, 0x00, 0x00, 0x00}, false}, Case{{0x01, 0x00, 0x00, 0x00}, true}, Case{{0x01}, true},
                        Case{{0x00, 0x01}, false}, Case{{0xFE}, false}}) {
    SimMemory m;
    m.Write(kSdramControlRegister, c.data);
    EXPECT_EQ(m.SdramReady(), c.ready) << testing::PrintToString(c.data);
    if (!c.ready) continue;
    const Bytes mode = {kUpgradeMode};
    // Once SDRAM is ready, the mode byte write is kept in full (0 ignored) and reads back.
    EXPECT_EQ(m.Write(kModeByteAddress, mode), 0u);
    EXPECT_EQ(m.Read(kModeByteAddress, 1), mode);
    // A reset forgets it all.
    m.Reset();
    EXPECT_FALSE(m.SdramReady());
    EXPECT_FALSE(m.Written(kSdramControlRegister, 1));
  }
}

TEST(SimMemory, WritesWrapAtTheTopOfTheAddressSpace) {
  SimMemory m;
  // Four bytes at 0xFFFFFFFE wrap: 1 and 2 land at the top two addresses, 3 and 4 at 0 and 1.
  // Written covers the wrapped span but not a fifth byte at address 2.
  m.Write(0xFFFFFFFE, Bytes{1, 2, 3, 4});
  EXPECT_EQ(m.Read(0xFFFFFFFE, 2), (Bytes{1, 2}));
  EXPECT_EQ(m.Read(0, 2), (Bytes{3, 4}));
  EXPECT_TRUE(m.Written(0xFFFFFFFE, 4));
  EXPECT_FALSE(m.Written(0xFFFFFFFE, 5));
}

}  // namespace
}  // namespace stbsim
