/*
 * MSB-first table-driven CRC. Each byte indexes CrcTable by the crc's top byte xored with it,
 * starting from all ones, with no final inversion.
 */
#include "protocol/crc.h"

namespace stbflash {

std::uint32_t CrcUpdate(std::uint32_t crc, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) crc = (crc << 8) ^ CrcTable[(crc >> 24) ^ bytes[i]];
  return crc;
}

std::uint32_t Crc32Mpeg2(const void* data, std::size_t count) { return CrcUpdate(0xFFFFFFFFu, data, count); }

}  // namespace stbflash
