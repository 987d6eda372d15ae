#include "protocol/crc.h"

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

constexpr std::uint32_t TableEntry(std::uint32_t index) {
  std::uint32_t reg = index << 24;
  for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
  return reg;
}

}  // namespace

// Filled before main, so a CRC taken before anyone called BuildCrcTable is
// still right.
std::uint32_t CrcTable[256];

namespace {
struct FillAtStart {
  FillAtStart() { BuildCrcTable(); }
} g_fillAtStart;
}  // namespace

void BuildCrcTable() {
  // Several threads may call this while others read the table (the worker
  // and the firmware check both build it). Writing only entries that differ
  // keeps a rebuild of an already filled table a pure read.
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t entry = TableEntry(i);
    if (CrcTable[i] != entry) CrcTable[i] = entry;
  }
}

std::uint32_t CrcUpdate(std::uint32_t crc, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) crc = (crc << 8) ^ CrcTable[(crc >> 24) ^ bytes[i]];
  return crc;
}

std::uint32_t Crc32Mpeg2(const void* data, std::size_t count) { return CrcUpdate(0xFFFFFFFFu, data, count); }
