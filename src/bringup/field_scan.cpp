/*
 * Scans one field at a time off the front of a string view. ScanWord takes a run of non-blank
 * characters. ScanHex and ScanDecimal share ScanMagnitude for blanks, sign, the optional prefix
 * and the digits, and then apply their own range and sign rules. Each works on a copy and writes
 * the view back only on success.
 */
#include "bringup/field_scan.h"

namespace stbflash {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void SkipSpace(std::string_view& text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
}

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  // A letter beyond the base fails here: 'a' is 10, which base 10 rejects.
  return v < base ? v : -1;
}

// Magnitude of an unsigned number in `base` (10 or 16) and its sign; false
// when no digit was read or the magnitude needs more than 32 bits.
bool ScanMagnitude(std::string_view& text, int base, std::uint64_t* magnitude, bool* negative) {
  std::string_view rest = text;
  SkipSpace(rest);
  *negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    *negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  bool digits = false;
  // For "0x1f", the '0' is dropped and counted as a digit, then the 'x' is dropped only because
  // '1' follows, leaving "1f". For "0xg", scanning stops at "xg" with the value 0.
  if (base == 16 && rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    // "0x" with no hex digit after it is the number 0 followed by an 'x'.
    rest.remove_prefix(1);
    digits = true;
    if (rest.size() >= 2 && DigitValue(rest[1], 16) >= 0) rest.remove_prefix(1);
  }
  std::uint64_t value = 0;
  while (!rest.empty() && DigitValue(rest.front(), base) >= 0) {
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(DigitValue(rest.front(), base));
    // Checked after every digit, so the 64-bit value never gets past 0xFFFFFFFF * 16 + 15 and
    // cannot wrap.
    if (value > 0xFFFFFFFFull) return false;
    digits = true;
    rest.remove_prefix(1);
  }
  if (!digits) return false;
  *magnitude = value;
  text = rest;
  return true;
}

}  // namespace

std::optional<std::string_view> ScanWord(std::string_view& text) {
  std::string_view rest = text;
  SkipSpace(rest);
  std::size_t n = 0;
  while (n < rest.size() && !IsSpace(rest[n])) ++n;
  if (n == 0) return std::nullopt;
  text = rest.substr(n);
  return rest.substr(0, n);
}

std::optional<std::uint32_t> ScanHex(std::string_view& text) {
  std::string_view rest = text;
  std::uint64_t magnitude = 0;
  bool negative = false;
  if (!ScanMagnitude(rest, 16, &magnitude, &negative)) return std::nullopt;
  text = rest;
  const auto value = static_cast<std::uint32_t>(magnitude);
  // Negation wraps in 32 bits: "-1" has magnitude 1 and gives 0xFFFFFFFF.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::optional<std::int32_t> ScanDecimal(std::string_view& text) {
  std::string_view rest = text;
  std::uint64_t magnitude = 0;
  bool negative = false;
  if (!ScanMagnitude(rest, 10, &magnitude, &negative)) return std::nullopt;
  // The negative limit is one larger: "-2147483648" reads, "2147483648" does not.
  if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
  text = rest;
  const auto signedValue = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -signedValue : signedValue);
}

}  // namespace stbflash
