// Numbers and words in the text fields of the project file and the monitor
// lines, read the way a "%s %x %x" / "%d" scan reads them: leading blanks
// skipped, an optional sign, for hexadecimal an optional "0x". A field
// counts as present only when at least one digit was read and the number
// fits 32 bits (a hexadecimal field may be negated, "-1" reads as ffffffff).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace stbflash {

// Each takes its field from the front of `text` and advances it past the
// field; on failure `text` is left where it was.
std::optional<std::string_view> ScanWord(std::string_view& text);
std::optional<std::uint32_t> ScanHex(std::string_view& text);
std::optional<std::int32_t> ScanDecimal(std::string_view& text);

}  // namespace stbflash
