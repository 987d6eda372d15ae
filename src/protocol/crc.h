// CRC-32/MPEG-2: polynomial 0x04C11DB7, MSB first, preset 0xFFFFFFFF by the
// caller, no final XOR. Used on the line and in firmware files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace stbflash {

namespace crc_detail {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t index = 0; index < 256; ++index) {
    std::uint32_t reg = index << 24;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
    table[index] = reg;
  }
  return table;
}

}  // namespace crc_detail

// Built by the compiler: read-only, and right before main() and on every
// thread without anyone filling it first.
inline constexpr std::array<std::uint32_t, 256> CrcTable = crc_detail::MakeCrcTable();

// Nothing left to fill; kept so that older callers still build.
inline void BuildCrcTable() {}
std::uint32_t CrcUpdate(std::uint32_t crc, const void* data, std::size_t count);
// CRC of a span with the register preset to 0xFFFFFFFF.
std::uint32_t Crc32Mpeg2(const void* data, std::size_t count);

}  // namespace stbflash
