/*
 * Holds the simulated flash in a regular file, read and written at absolute offsets with
 * pread/pwrite, so no file position is shared between calls. Open must succeed before Read or
 * Write. The destructor closes the descriptor, and deleted copying leaves exactly one object
 * owning it.
 */
#include "sim/flash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace stbsim {

FlashFile::~FlashFile() {
  if (m_fd >= 0) close(m_fd);
}

bool FlashFile::Open(const std::string& path, std::uint64_t size, bool sizeGiven, std::string& error) {
  m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (m_fd >= 0) {
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
      error = "cannot stat flash file " + path + ": " + std::strerror(errno);
      return false;
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
    // An empty existing file is refused even when no size was given, so an opened flash never has
    // size zero.
    if (m_size == 0 || (sizeGiven && m_size != size)) {
      error = "flash file " + path + " holds " + std::to_string(m_size) + " bytes, not " + std::to_string(size);
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    error = "cannot open flash file " + path + ": " + std::strerror(errno);
    return false;
  }
  // O_EXCL makes the create fail if the file appeared after the first open failed with ENOENT,
  // instead of truncating someone else's file.
  m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (m_fd < 0) {
    error = "cannot create flash file " + path + ": " + std::strerror(errno);
    return false;
  }
  m_size = size;
  std::vector<std::uint8_t> erased(64 * 1024, 0xFF);
  // The file is filled in 64 KiB chunks: a size of 100000 writes 65536 and then 34464 bytes of
  // 0xFF.
  for (std::uint64_t at = 0; at < size; at += erased.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(erased.size(), size - at));
    if (!Write(at, std::span(erased).first(n))) {
      error = "cannot write flash file " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool FlashFile::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Filling first makes the tail past the end of the file, or the whole buffer when offset is past
  // it, come back as erased bytes.
  std::fill(out.begin(), out.end(), 0xFF);
  if (offset >= m_size) return true;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(m_fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    // EINTR retries the read. A zero return (end of file) counts as failure, which ends the loop
    // instead of spinning.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool FlashFile::Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t r = pwrite(m_fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace stbsim
