// The box's flash, kept in a file so it persists across runs and can be
// inspected. A new file is created 0xFF-filled (erased flash).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stbsim {

class FlashFile {
 public:
  FlashFile() = default;
  ~FlashFile();
  FlashFile(const FlashFile&) = delete;
  FlashFile& operator=(const FlashFile&) = delete;

  // Opens `path`, creating it with `size` bytes of 0xFF when missing. An
  // existing file keeps its size unless `sizeGiven`, in which case the sizes
  // must agree.
  bool Open(const std::string& path, std::uint64_t size, bool sizeGiven, std::string& error);
  std::uint64_t Size() const { return m_size; }
  // Bytes past the end read as 0xFF.
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  bool Write(std::uint64_t offset, std::span<const std::uint8_t> data);

 private:
  int m_fd = -1;
  std::uint64_t m_size = 0;
};

}  // namespace stbsim
