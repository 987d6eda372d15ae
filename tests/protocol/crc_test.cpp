/*
 * Checks the CRC-32/MPEG-2 routines against the standard check string. It confirms that the lookup
 * table is already filled when the program starts, so BuildCrcTable alters nothing. It also shows
 * that CrcUpdate carries its register, so a buffer checksummed in pieces gives the same value as
 * the whole.
 */
#include "protocol/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace stbflash;

namespace {

TEST(Crc, MatchesTheCrc32Mpeg2Check) {
  EXPECT_EQ(Crc32Mpeg2("123456789", 9), 0x0376E6E7u);
  // CrcUpdate from the all-ones register gives the same value as Crc32Mpeg2, so the one-shot form
  // starts at 0xFFFFFFFF and applies no final inversion.
  EXPECT_EQ(CrcUpdate(0xFFFFFFFFu, "123456789", 9), 0x0376E6E7u);
  // Zero bytes leave the start register untouched, so an empty input returns it as is.
  EXPECT_EQ(Crc32Mpeg2(nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc, TableIsFilledBeforeAnyBuild) {
  EXPECT_EQ(CrcTable[0], 0u);
  EXPECT_EQ(CrcTable[1], 0x04C11DB7u);
  EXPECT_EQ(CrcTable[255], 0xB1F740B4u);
}

TEST(Crc, UpdateCarriesTheRegisterAcrossPieces) {
  std::vector<std::uint8_t> data(3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 3);
  const std::uint32_t whole = Crc32Mpeg2(data.data(), data.size());
  // Splits of 1 and 2999 leave a single byte on one side, while 19 and 1024 cut inside the buffer;
  // each continued register must equal the one-shot CRC.
  for (std::size_t split : {1u, 19u, 1024u, 2999u}) {
    std::uint32_t reg = CrcUpdate(0xFFFFFFFFu, data.data(), split);
    EXPECT_EQ(CrcUpdate(reg, data.data() + split, data.size() - split), whole) << split;
  }
}

// Built by the compiler: known entries hold at compile time, and the kept
// BuildCrcTable changes nothing.
static_assert(CrcTable[0] == 0u && CrcTable[1] == 0x04C11DB7u && CrcTable[0x31] == 0xD0F37027u &&
              CrcTable[0x80] == 0x690CE0EEu && CrcTable[255] == 0xB1F740B4u);

TEST(Crc, BuildChangesNothing) {
  const auto before = CrcTable;
  BuildCrcTable();
  EXPECT_EQ(CrcTable, before);
  EXPECT_EQ(Crc32Mpeg2("123456789", 9), 0x0376E6E7u);
}

}  // namespace
