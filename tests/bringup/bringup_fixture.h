// Shared pieces of the bring-up tests: a project folder of their own, the
// expected bytes of boot-loader frames, and fast timing for a run's set.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bringup/boot_loader.h"
#include "bringup/bringup_timing.h"

using namespace stbflash;

namespace bringuptest {

using Bytes = std::vector<std::uint8_t>;

// Sets an environment variable (nullptr: unsets it) and puts it back.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvGuard() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// A fresh folder, removed with its files. A test makes it the project folder
// of its own run, or of its bring-up objects, through state.m_strProjectDir.
class ProjectDir {
 public:
  ProjectDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bringup-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~ProjectDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  ProjectDir(const ProjectDir&) = delete;
  ProjectDir& operator=(const ProjectDir&) = delete;

  bool Ok() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  void WriteBytes(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void Remove(const std::string& name) const { std::filesystem::remove(File(name)); }

 private:
  std::string m_path;
};

// Bytes 0, 1, 2, ... (mod 251, so no run repeats at a power of two).
inline Bytes Pattern(std::size_t length, std::uint8_t seed = 0) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i + seed) % 251);
  return bytes;
}

inline Bytes Frame(std::uint8_t code, std::uint32_t address, const Bytes& data = {}) {
  const BootFrame frame = MakeBootFrame(code, address);
  // Sized once: growing the 5-byte vector by an insert makes GCC 12 at -O3
  // see a copy past its old end (-Warray-bounds).
  Bytes out(frame.size() + data.size());
  std::copy(frame.begin(), frame.end(), out.begin());
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(frame.size()));
  return out;
}

inline Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

inline Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& part : pieces) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Makes the long waits of a run's bring-up short: the simulated box runs a
// code image at once and needs no settling time before the mode byte or the
// Run frame.
inline void ShortenWaits(BringupTimingSet& timing) {
  timing.m_nImageRunMs = 20;
  timing.m_nScriptLineMs = 2;
  timing.m_nBeforeModeMs = 5;
  timing.m_nBeforeRunMs = 5;
}

}  // namespace bringuptest
