// The INI reader and the command lists built on it.
#include "bringup/profile_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bringup/field_scan.h"
#include "bringup/monitor_script.h"

using namespace stbflash;

namespace {

// One reader lookup: the profile text, the section and key asked for, and the value expected back;
// m_pszName names the generated test.
struct ValueCase {
  const char* m_pszName;
  const char* m_pszText;
  const char* m_pszSection;
  const char* m_pszKey;
  const char* m_pszExpected;  // nullptr: no value
};
// Shown by the case name in test listings and failures.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.m_pszName; }

// Each entry gives a profile text and what Value should return for that section and key. Together
// they fix the trimming rules, quote removal (one matching pair of the same kind only) and the
// rule that the first match wins.
const ValueCase kValueCases[] = {
    {"Plain", "[Run]\nk=v\n", "Run", "k", "v"},
    {"SectionAndKeyIgnoreCase", "[rUN]\nKeY=v\n", "Run", "kEy", "v"},
    {"BlanksAroundEqualsAndEndsDropped", "[Run]\n  k \t=   v  w \t\n", "Run", "k", "v  w"},
    {"CrLfLines", "[Run]\r\nk=v\r\nm=x\r\n", "Run", "k", "v"},
    {"SectionNameBlanksDropped", "[ Run ]\nk=v\n", "Run", "k", "v"},
    {"DoubleQuotesRemovedInsideKept", "[Run]\nk=\" v \"\n", "Run", "k", " v "},
    {"SingleQuotesRemoved", "[Run]\nk='v'\n", "Run", "k", "v"},
    {"OnlyOnePairRemoved", "[Run]\nk=\"\"v\"\"\n", "Run", "k", "\"v\""},
    {"UnmatchedQuoteKept", "[Run]\nk=\"v\n", "Run", "k", "\"v"},
    {"MixedQuotesKept", "[Run]\nk=\"v'\n", "Run", "k", "\"v'"},
    {"LoneQuoteKept", "[Run]\nk=\"\n", "Run", "k", "\""},
    {"EmptyValue", "[Run]\nk=\n", "Run", "k", ""},
    {"EqualsInValue", "[Run]\nk=a=b\n", "Run", "k", "a=b"},
    {"RepeatedKeyFirstWins", "[Run]\nk=1\nK=2\n", "Run", "k", "1"},
    {"RepeatedSectionFirstWins", "[Run]\nk=1\n[run]\nk=2\nm=3\n", "Run", "k", "1"},
    {"SecondSectionOfSameNameIgnored", "[Run]\nk=1\n[run]\nm=3\n", "Run", "m", nullptr},
    {"KeyInOtherSection", "[Other]\nk=1\n[Run]\n", "Run", "k", nullptr},
    {"LineWithoutEqualsHasNoValue", "[Run]\nk\n", "Run", "k", nullptr},
    {"CommentLine", "[Run]\n;k=v\n", "Run", ";k", nullptr},
    {"KeyBeforeAnySection", "k=v\n[Run]\n", "Run", "k", nullptr},
    {"BrokenHeaderEndsSection", "[Run]\n[Other\nk=v\n", "Run", "k", nullptr},
    {"ByteOrderMark", "\xEF\xBB\xBF[Run]\nk=v\n", "Run", "k", "v"},
    {"NoNewlineAtEnd", "[Run]\nk=v", "Run", "k", "v"},
    {"MissingSection", "[Run]\nk=v\n", "Project", "k", nullptr},
};

class ProfileValue : public testing::TestWithParam<ValueCase> {};

// A missing value must also make ValueOr return its fallback unchanged, so both lookups are
// checked against the same case.
TEST_P(ProfileValue, ReadsAsTheProfileReaderDoes) {
  const ValueCase& c = GetParam();
  ProfileText profile{std::string_view(c.m_pszText)};
  std::optional<std::string_view> value = profile.Value(c.m_pszSection, c.m_pszKey);
  if (c.m_pszExpected == nullptr) {
    EXPECT_FALSE(value.has_value()) << *value;
    EXPECT_EQ(profile.ValueOr(c.m_pszSection, c.m_pszKey, "-1"), "-1");
  } else {
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.m_pszExpected);
  }
}

// The lambda turns each case's m_pszName into the parameter suffix, so each instance is listed
// under its case name, such as CrLfLines.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileValue, testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// Comment lines and a line whose key is empty ("=orphan") give no name, while "alpha", which has
// no equals sign, still does. The section lookup ignores case and stops at [Next].
TEST(ProfileText, KeyNamesInFileOrderIncludingKeysWithoutValue) {
  ProfileText profile{std::string_view("[Run]\nzeta=1\n; note\nalpha\n=orphan\nMid = 2\n[Next]\nx=1\n")};
  std::vector<std::string_view> names = profile.KeyNames("run");
  EXPECT_EQ(names, (std::vector<std::string_view>{"zeta", "alpha", "Mid"}));
  EXPECT_TRUE(profile.KeyNames("absent").empty());
}

// original is destroyed at the end of the inner block. The copy passes only if assignment gives it
// text that does not point into the original's buffer.
TEST(ProfileText, CopyKeepsItsOwnText) {
  ProfileText copy;
  {
    ProfileText original{std::string_view("[Run]\nk=v\n")};
    copy = original;
  }
  EXPECT_EQ(copy.ValueOr("Run", "k", ""), "v");
}

// An unreadable path yields an empty profile rather than an error, so every lookup on it finds
// nothing.
TEST(ProfileText, MissingFileReadsEmpty) {
  ProfileText profile = ProfileText::Load("/nonexistent/dir/sdram.ini");
  EXPECT_TRUE(profile.KeyNames("Run").empty());
}

// Builds one section with keys k0, k1, ... and values v0, v1, ..., each padded on the right with
// 'x' or 'y' up to the requested length. A length of 0, or one no longer than the plain text,
// leaves it unpadded. Example: keyLength 100 and i = 7 give "k7" plus 98 'x'.
std::string Section(const char* name, int keys, std::size_t keyLength = 0, std::size_t valueLength = 0) {
  std::string text = std::string("[") + name + "]\n";
  for (int i = 0; i < keys; ++i) {
    std::string key = std::string("k").append(std::to_string(i));
    if (key.size() < keyLength) key += std::string(keyLength - key.size(), 'x');
    std::string value = std::string("v").append(std::to_string(i));
    if (value.size() < valueLength) value += std::string(valueLength - value.size(), 'y');
    text += key + "=" + value + "\n";
  }
  return text;
}

TEST(CommandList, KeepsFileOrderAndEmptyValues) {
  CommandList list;
  // The section is asked for as "RUN" against a [Run] header. The line "c" has no equals sign but
  // still becomes an entry with an empty value, unlike Value(), which reports such a key as
  // absent.
  ReadCommandListFrom(ProfileText(std::string_view("[Run]\nb=ww 1 2\na=\nc\n")), "RUN", &list);
  ASSERT_EQ(list.m_nCount, 3);
  EXPECT_FALSE(list.m_bTruncated);
  EXPECT_EQ(list.m_entries[0].m_key, "b");
  EXPECT_EQ(list.m_entries[0].m_value, "ww 1 2");
  EXPECT_EQ(list.m_entries[1].m_value, "");
  EXPECT_EQ(list.m_entries[2].m_key, "c");
  EXPECT_EQ(list.m_entries[2].m_value, "");
  // The texts live in the pools, NUL-terminated.
  EXPECT_EQ(list.m_entries[0].m_value.data()[6], '\0');
}

// An m_nLimit of 0 leaves only the list's own cap of 100 and the pool sizes in force, as the
// ListHoldsAtMost100 case expects. m_nExpected is how many entries should be read.
struct LimitCase {
  const char* m_pszName;
  int m_nKeys;
  std::size_t m_nKeyLength;
  std::size_t m_nValueLength;
  int m_nLimit;
  int m_nExpected;
};
// Shown by the case name in test listings and failures.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.m_pszName; }

// Key pool: 4096 bytes less the closing empty name; a 100-character name
// takes 101, so 40 fit. Value pool: 8192; a 1000-character value takes
// 1001, so 8 fit.
const LimitCase kLimitCases[] = {
    {"AutoRunLimitTakesFirst48Of60", 60, 0, 0, 48, 48},
    {"ListHoldsAtMost100", 101, 0, 0, 0, 100},
    {"Exactly100Fit", 100, 0, 0, 0, 100},
    {"KeyPoolFull", 50, 100, 0, 0, 40},
    {"ValuePoolFull", 10, 0, 1000, 0, 8},
};

class CommandListLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(CommandListLimits, StopsAtTheFirstKeyThatDoesNotFit) {
  const LimitCase& c = GetParam();
  CommandList list;
  ReadCommandListFrom(ProfileText(Section("AutoRun", c.m_nKeys, c.m_nKeyLength, c.m_nValueLength)), "AutoRun", &list,
                      c.m_nLimit);
  ASSERT_EQ(list.m_nCount, c.m_nExpected);
  // The truncated flag must be set exactly when keys were left out, and stay clear when all of
  // them fit, as in Exactly100Fit.
  EXPECT_EQ(list.m_bTruncated, c.m_nKeys > c.m_nExpected);
  for (int i = 0; i < list.m_nCount; ++i) {
    // Only the prefix "k" plus the index digits is compared, because padding follows it; for i =
    // 12 that is substr(0, 3) == "k12".
    EXPECT_EQ(list.m_entries[i].m_key.substr(0, 1 + std::to_string(i).size()),
              std::string("k").append(std::to_string(i)));
    EXPECT_EQ(list.m_entries[i].m_value.substr(0, 1 + std::to_string(i).size()),
              std::string("v").append(std::to_string(i)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandListLimits, testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// Reading a second list must not overwrite the texts of the first, so each list's entries must
// point into its own pools.
TEST(CommandList, EachListKeepsItsOwnTexts) {
  CommandList first;
  CommandList second;
  ReadCommandListFrom(ProfileText(std::string_view("[A]\nk=first\n")), "A", &first);
  ReadCommandListFrom(ProfileText(std::string_view("[B]\nk=other\n")), "B", &second);
  EXPECT_EQ(first.m_entries[0].m_value, "first");
  EXPECT_EQ(second.m_entries[0].m_value, "other");
}

// m_pszRest is what the view holds after ScanHex: the characters it did not consume, or the whole
// input when the scan fails.
struct HexCase {
  const char* m_pszText;
  std::optional<std::uint32_t> m_expected;
  const char* m_pszRest;
};

// Scanning stops at the first non-hex character, so "0x" yields 0 with "x" left. A leading minus
// wraps, so "-1" gives 0xFFFFFFFF. Leading zeros do not count against the 32-bit range, while
// "1ffffffff" overflows and leaves the view untouched.
TEST(FieldScan, HexadecimalFields) {
  const HexCase cases[] = {
      {"b8000000", 0xB8000000, ""},
      {"0x1F rest", 0x1F, " rest"},
      {"  7", 7, ""},
      {"ffffffff", 0xFFFFFFFF, ""},
      {"-1", 0xFFFFFFFF, ""},
      {"+a", 0xA, ""},
      {"0x", 0, "x"},
      {"0xg", 0, "xg"},
      {"12zz", 0x12, "zz"},
      {"1ffffffff", std::nullopt, "1ffffffff"},
      {"g", std::nullopt, "g"},
      {"", std::nullopt, ""},
      {"-", std::nullopt, "-"},
      {"00000000ffffffff", 0xFFFFFFFF, ""},
  };
  for (const HexCase& c : cases) {
    std::string_view text(c.m_pszText);
    EXPECT_EQ(ScanHex(text), c.m_expected) << c.m_pszText;
    EXPECT_EQ(text, c.m_pszRest) << c.m_pszText;
  }
}

// The decimal scan accepts the full int32 range and rejects one past INT32_MAX. Like the hex scan,
// it stops at the first non-digit, so "0x10" reads as 0.
TEST(FieldScan, DecimalFields) {
  struct {
    const char* m_pszText;
    std::optional<std::int32_t> m_expected;
  } cases[] = {
      {"1", 1},
      {" -1", -1},
      {"12abc", 12},
      {"abc", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt},
      {"0x10", 0},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string_view text(c.m_pszText);
    EXPECT_EQ(ScanDecimal(text), c.m_expected) << c.m_pszText;
  }
}

// Leading blanks and tabs are skipped, and the word ends at the next blank, which stays in the
// view. A view of only blanks gives no word.
TEST(FieldScan, WordsEndAtBlanks) {
  std::string_view text = "  \tww b8";
  EXPECT_EQ(ScanWord(text), "ww");
  EXPECT_EQ(text, " b8");
  std::string_view blank = " \t ";
  EXPECT_EQ(ScanWord(blank), std::nullopt);
}

}  // namespace
