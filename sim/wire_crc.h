// CRC-32/MPEG-2 as the box computes it over packet headers and payloads:
// polynomial 0x04C11DB7, most significant bit first, register preset to
// 0xFFFFFFFF, no reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace stbsim {

constexpr std::uint32_t kCrcPreset = 0xFFFFFFFFu;

std::uint32_t WireCrc(std::span<const std::uint8_t> bytes, std::uint32_t reg = kCrcPreset);

}  // namespace stbsim
