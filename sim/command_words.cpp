/*
 * Splits a command line at blanks and reads numeric words as unsigned decimals up to a
 * caller-given bound; HandleCommand uses both to check each command's arguments.
 */
#include "sim/command_words.h"

namespace stbsim {

bool ParseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // The ten-digit limit caps v at 9,999,999,999, so the 64-bit sum cannot wrap before the
  // comparison with max.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return false;
  value = v;
  return true;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace stbsim
