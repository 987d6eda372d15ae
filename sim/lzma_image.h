// Unpacking a "transfer -z" stream: the LZMA-alone format (13-byte header:
// properties byte, dictionary size 4 bytes LE, uncompressed size 8 bytes LE
// or all 0xFF for "unknown", then the LZMA data).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stbsim {

// The box's decoder is built for lc 0, lp 2 (any pb) and a dictionary of at
// most kMaxLzmaDictionary.
constexpr std::uint32_t kMaxLzmaDictionary = 64u * 1024 * 1024;

// Decodes `stream` into `out`, which must come to exactly `expectedSize`
// bytes. A header size other than "unknown" must equal `expectedSize`. On
// failure returns false with the reason in `why`.
bool UnpackLzmaAlone(std::span<const std::uint8_t> stream, std::uint32_t expectedSize, std::vector<std::uint8_t>& out,
                     std::string& why);

}  // namespace stbsim
