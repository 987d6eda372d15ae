// The words of a line typed to the protocol program: its console lines
// ("comtest 18") and its command packets ("dump 0 4096"). The box reads
// plain decimals only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stbsim {

// At most 10 digits, no sign, no leading blank; false above `max`.
bool ParseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value);
// Words separated by one or more blanks.
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace stbsim
