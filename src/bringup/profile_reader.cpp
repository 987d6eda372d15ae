/*
 * Parses INI text once into sections of key lines whose names and values are views into the
 * object's own copy of the text. Lookups then walk those sections without regard to case, taking
 * the first matching section and the first matching key. Because the views point into m_text,
 * copying re-parses the copied text instead of copying the section list.
 */
#include "bringup/profile_reader.h"

#include "base/regular_file.h"

namespace stbflash {

namespace {

// '\n' is left out because lines are split on it before trimming, so a '\r' ending a CRLF line is
// trimmed away.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Unquote(std::string_view value) {
  // Only a matching pair counts, so a one-character value, or one opened with " and closed with ',
  // stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return value;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

ProfileText::ProfileText(std::string_view text) : m_text(text) { Parse(); }

ProfileText& ProfileText::operator=(const ProfileText& other) {
  if (this != &other) {
    m_text = other.m_text;
    m_sections.clear();
    // Parse refills m_sections with views into this object's m_text, since the other object's
    // views point into its own string.
    Parse();
  }
  return *this;
}

ProfileText ProfileText::Load(const std::string& path) {
  std::string text;
  if (!ReadRegularFile(path, kMaxFileSize, &text)) return ProfileText();
  return ProfileText(text);
}

void ProfileText::Parse() {
  std::string_view rest(m_text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  Section* current = nullptr;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    // A last line without '\n' takes the rest of the text.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The last ']' closes the name: "[Run]" gives "Run", and anything after that ']' on the line
      // is ignored.
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) {
        // A broken header opens nothing; its lines must not join the section
        // above it.
        current = nullptr;
        continue;
      }
      m_sections.push_back(Section{Trim(line.substr(1, close - 1)), {}});
      // Taken again after each push_back, since growing the vector may move the sections.
      current = &m_sections.back();
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t eq = line.find('=');
    Line entry;
    if (eq == std::string_view::npos) {
      entry.m_key = line;
    } else {
      entry.m_key = Trim(line.substr(0, eq));
      entry.m_value = Unquote(Trim(line.substr(eq + 1)));
    }
    if (!entry.m_key.empty()) current->m_lines.push_back(entry);
  }
}

const ProfileText::Section* ProfileText::FindSection(std::string_view name) const {
  for (const Section& section : m_sections) {
    if (SameName(section.m_name, name)) return &section;
  }
  return nullptr;
}

std::vector<std::string_view> ProfileText::KeyNames(std::string_view section) const {
  std::vector<std::string_view> names;
  if (const Section* found = FindSection(section)) {
    for (const Line& line : found->m_lines) names.push_back(line.m_key);
  }
  return names;
}

std::optional<std::string_view> ProfileText::Value(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  for (const Line& line : found->m_lines) {
    // Returns at the first key of that name even when its line had no '=', so a later value for
    // the same key is never seen.
    if (SameName(line.m_key, key)) return line.m_value;
  }
  return std::nullopt;
}

std::string_view ProfileText::ValueOr(std::string_view section, std::string_view key, std::string_view fallback) const {
  return Value(section, key).value_or(fallback);
}

}  // namespace stbflash
