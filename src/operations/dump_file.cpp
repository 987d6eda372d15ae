#include "operations/dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

std::atomic<unsigned> g_nTempCounter{0};

// A symbolic link as destination is written through, as opening it would.
std::string ResolveDestination(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
  }
  return path;
}

}  // namespace

DumpFileWriter::~DumpFileWriter() { Discard(); }

bool DumpFileWriter::Open(const std::string& path) {
  Discard();
  if (path.empty() || path.back() == '/') return false;
  m_path = ResolveDestination(path);

  struct stat existing {};
  bool exists = stat(m_path.c_str(), &existing) == 0;
  if (exists && (!S_ISREG(existing.st_mode) || access(m_path.c_str(), W_OK) != 0)) return false;

  std::size_t slash = m_path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : m_path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? m_path : m_path.substr(slash + 1);

  for (int tries = 0; tries < 100 && m_fd < 0; ++tries) {
    m_tempPath = (slash == std::string::npos ? std::string() : folder) + "." + base + ".part-" +
                 std::to_string(getpid()) + "-" + std::to_string(g_nTempCounter++);
    m_fd = open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) {
    m_tempPath.clear();
    return false;
  }
  // The replacement keeps the permissions of the file it replaces.
  if (exists) fchmod(m_fd, existing.st_mode & 07777);
  m_failed = false;
  return true;
}

bool DumpFileWriter::Write(const void* data, std::size_t count) {
  if (m_fd < 0 || m_failed) return false;
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = write(m_fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_failed = true;
      return false;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool DumpFileWriter::Commit() {
  if (m_fd < 0) return false;
  bool ok = !m_failed && fsync(m_fd) == 0;
  ok = close(m_fd) == 0 && ok;
  m_fd = -1;
  if (ok && rename(m_tempPath.c_str(), m_path.c_str()) == 0) {
    m_tempPath.clear();
    return true;
  }
  unlink(m_tempPath.c_str());
  m_tempPath.clear();
  return false;
}

void DumpFileWriter::Discard() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  if (!m_tempPath.empty()) {
    unlink(m_tempPath.c_str());
    m_tempPath.clear();
  }
}
