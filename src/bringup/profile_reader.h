// Private-profile (INI) files as the project and SDRAM script use them.
//
// Rules: "[name]" opens a section; "key=value" lines belong to the section
// above them; section and key names compare without regard to ASCII case;
// blanks around the '=' and at both ends of a line are dropped; one pair of
// equal quotation marks (" or ') enclosing the whole value is removed; lines
// starting with ';' are comments. A line without '=' names a key that has no
// value (reading it gives the default). When a section name appears twice,
// the first one counts; within it, a repeated key name gives the first
// value. Lines before the first section belong to no section.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stbflash {

class ProfileText {
 public:
  ProfileText() = default;
  explicit ProfileText(std::string_view text);
  ProfileText(const ProfileText& other) : ProfileText(std::string_view(other.m_text)) {}
  ProfileText& operator=(const ProfileText& other);

  // A missing or unreadable file, one above kMaxFileSize, and anything that
  // is not a regular file (a FIFO is not waited on) read as empty.
  static ProfileText Load(const std::string& path);
  static constexpr std::size_t kMaxFileSize = 1 << 20;

  // Key names of the section in file order (empty names left out).
  std::vector<std::string_view> KeyNames(std::string_view section) const;
  // The key's value; nullopt when the section or key is absent or the key's
  // line had no '='.
  std::optional<std::string_view> Value(std::string_view section, std::string_view key) const;
  // Value, or `fallback` when it has none.
  std::string_view ValueOr(std::string_view section, std::string_view key, std::string_view fallback) const;

 private:
  struct Line {
    std::string_view m_key;
    std::optional<std::string_view> m_value;
  };
  struct Section {
    std::string_view m_name;
    std::vector<Line> m_lines;
  };
  void Parse();
  const Section* FindSection(std::string_view name) const;

  std::string m_text;
  std::vector<Section> m_sections;
};

// Compares two names without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace stbflash
