/*
 * Opens operator-named paths only when they are regular files: a stat check before open, a
 * non-blocking open, and an fstat recheck on the descriptor, after which blocking mode is
 * restored. ReadFileAt and ReadRegularFile build whole-buffer reads on such a descriptor.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stbflash {

namespace {

constexpr const char* kNotRegular = "not a regular file";

int Refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return -1;
}

}  // namespace

int OpenRegularFile(const std::string& path, int flags, std::uint64_t* size, std::string* why) {
  struct stat info {};
  // A path stat cannot see, such as one that does not exist yet, goes on to open, so O_CREAT can
  // still make it.
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Refuse(why, kNotRegular);

  // O_NONBLOCK covers a FIFO put in place after the look above: the open
  // then fails or returns at once instead of waiting for a peer.
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Refuse(why, std::strerror(errno));
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return Refuse(why, std::strerror(error));
  }
  // This is rechecked on the descriptor because the path may now name something other than what
  // stat saw.
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return Refuse(why, kNotRegular);
  }
  const int status = fcntl(fd, F_GETFL);
  // If F_GETFL fails, the descriptor stays non-blocking.
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  if (size) *size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

bool ReadFileAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = pread(fd, out, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A zero return means the file ended before count bytes were read.
    if (n <= 0) return false;
    out += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ReadRegularFile(const std::string& path, std::size_t maxSize, std::string* text) {
  std::uint64_t size = 0;
  const int fd = OpenRegularFile(path, O_RDONLY, &size);
  if (fd < 0) return false;
  bool ok = size <= maxSize;
  if (ok) {
    text->resize(static_cast<std::size_t>(size));
    ok = ReadFileAt(fd, text->data(), text->size(), 0);
  }
  close(fd);
  return ok;
}

}  // namespace stbflash
