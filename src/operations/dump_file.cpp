/*
 * Saves a dump so the operator's file is replaced only by a complete copy. Open resolves a
 * symlinked destination and refuses one that exists but is not a writable regular file. It then
 * removes stale temporaries and creates a new one exclusively beside the destination. Write
 * appends every byte and latches the first failure. Commit flushes, closes and renames the
 * temporary over the destination, or deletes it. Discard also runs from the destructor and at the
 * start of Open, so a writer that never commits leaves no temporary behind.
 */
#include "operations/dump_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace stbflash {

namespace {

// TemporaryOwner searches for this with rfind, so a base name that itself contains ".part-" still
// parses at its last occurrence.
constexpr std::string_view kPartMark = ".part-";

// Atomic so two writers in one process never build the same name; the PID in the name keeps
// processes apart.
std::atomic<unsigned> g_nTempCounter{0};

// A symbolic link as destination is written through, as opening it would.
std::string ResolveDestination(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    // A dangling link makes realpath fail, and then the link's own path is used.
    if (realpath(path.c_str(), resolved)) return resolved;
  }
  return path;
}

bool AllDigits(std::string_view text) {
  // An empty field or one longer than ten digits is rejected before strtol sees it.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process id of a temporary file's name ".NAME.part-PID-N", or 0 when
// the name is not of that form.
pid_t TemporaryOwner(std::string_view name) {
  // For ".dump.bin.part-1234-7" the mark is at 9, the digits are "1234-7" and the owner is 1234;
  // mark < 2 rejects a name with no base before the mark.
  if (name.size() < 2 || name.front() != '.') return 0;
  const std::size_t mark = name.rfind(kPartMark);
  if (mark == std::string_view::npos || mark < 2) return 0;
  std::string_view numbers = name.substr(mark + kPartMark.size());
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || !AllDigits(numbers.substr(0, dash)) || !AllDigits(numbers.substr(dash + 1)))
    return 0;
  // strtol needs a terminated string, so the digits are copied out of the view.
  const long pid = std::strtol(std::string(numbers.substr(0, dash)).c_str(), nullptr, 10);
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// A dump killed outright (SIGKILL, a power cut) cannot remove its temporary
// file. The next dump into the folder removes those whose process no longer
// runs; a live one may still be writing its own.
void RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const pid_t owner = TemporaryOwner(entry->d_name);
    // kill with signal 0 only probes; a file is removed only when the lookup fails with ESRCH, so
    // EPERM (a live process of another user) keeps it, and this process's own files are never
    // touched.
    if (owner == 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat info {};
    // Only regular files are unlinked, never a link or folder with a matching name.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(path.c_str());
  }
  closedir(dir);
}

}  // namespace

DumpFileWriter::~DumpFileWriter() { Discard(); }

bool DumpFileWriter::Open(const std::string& path) {
  Discard();
  // A trailing slash names a folder, so no file can be created there.
  if (path.empty() || path.back() == '/') return false;
  m_path = ResolveDestination(path);

  struct stat existing {};
  bool exists = stat(m_path.c_str(), &existing) == 0;
  if (exists && (!S_ISREG(existing.st_mode) || access(m_path.c_str(), W_OK) != 0)) return false;

  std::size_t slash = m_path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : m_path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  RemoveStaleTemporaries(slash == std::string::npos ? std::string(".") : m_path.substr(0, slash + 1));

  // O_EXCL makes a taken name fail with EEXIST, and the counter moves on to the next name; any
  // other error ends the tries at once.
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
  // Lets a reopened writer accept writes again.
  m_failed = false;
  return true;
}

bool DumpFileWriter::Write(const void* data, std::size_t count) {
  if (m_fd < 0 || m_failed) return false;
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    // write may take fewer bytes than asked, so the loop advances by what it took; EINTR retries
    // the same bytes.
    ssize_t n = write(m_fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_failed = true;
      // A write that took nothing records 0, which FailureReason reports as "the file took no more
      // bytes".
      m_error = n < 0 ? errno : 0;
      return false;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool DumpFileWriter::Commit() {
  if (m_fd < 0) return false;
  bool ok = !m_failed;
  // The data must be on disk before the rename makes it the destination.
  if (ok && fsync(m_fd) != 0) {
    ok = false;
    m_error = errno;
  }
  // A close error is recorded only when nothing failed earlier, so the first cause is the one
  // reported.
  if (close(m_fd) != 0 && ok) {
    ok = false;
    m_error = errno;
  }
  // The descriptor is gone whatever happened, so Discard will not close it again.
  m_fd = -1;
  if (ok && rename(m_tempPath.c_str(), m_path.c_str()) == 0) {
    m_tempPath.clear();
    return true;
  }
  if (ok) m_error = errno;
  // On any failure the temporary is removed and the destination keeps what it held.
  unlink(m_tempPath.c_str());
  m_tempPath.clear();
  return false;
}

std::string DumpFileWriter::FailureReason() const {
  std::string why = m_error != 0 ? std::strerror(m_error) : "the file took no more bytes";
  // "No space left on device" becomes "no space left on device".
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return m_path + ": " + why;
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

}  // namespace stbflash
