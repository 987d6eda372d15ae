// A directory of the test's own under $TMPDIR (or /tmp), made with mkdtemp
// and removed with everything in it when the object goes. Use it for any file
// a test writes, so that parallel tests never share a name.
//
//   stbtest::PrivateDir dir;
//   ASSERT_TRUE(dir.ok());
//   stbtest::WriteBytes(dir / "fw.bin", bytes);
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace stbtest {

class PrivateDir {
 public:
  PrivateDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/stbflash-XXXXXX";
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~PrivateDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  bool ok() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // The names of the files in it, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string m_path;
};

}  // namespace stbtest
