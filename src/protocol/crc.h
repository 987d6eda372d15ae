// CRC-32/MPEG-2: polynomial 0x04C11DB7, MSB first, preset 0xFFFFFFFF by the
// caller, no final XOR. Used on the line and in firmware files.
#pragma once

#include <cstddef>
#include <cstdint>

extern std::uint32_t CrcTable[256];

// Fills CrcTable; harmless to call again.
void BuildCrcTable();
std::uint32_t CrcUpdate(std::uint32_t crc, const void* data, std::size_t count);
// CRC of a span with the register preset to 0xFFFFFFFF. The table is filled
// when the program starts; BuildCrcTable only refills the same values.
std::uint32_t Crc32Mpeg2(const void* data, std::size_t count);
