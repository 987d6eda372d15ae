/*
 * Table-driven CRC: MakeTable precomputes at compile time the eight shift-and-divide steps for
 * each possible top byte, and WireCrc then spends one table lookup per input byte.
 */
#include "sim/wire_crc.h"

#include <array>

namespace stbsim {
namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t reg = i << 24;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
    table[i] = reg;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t WireCrc(std::span<const std::uint8_t> bytes, std::uint32_t reg) {
  // Empty input returns reg unchanged.
  for (std::uint8_t b : bytes) reg = (reg << 8) ^ kTable[((reg >> 24) ^ b) & 0xFFu];
  return reg;
}

}  // namespace stbsim
