// The dump file, written so that a failed or interrupted save never leaves a
// half-written file under the operator's chosen name: the bytes go to a
// temporary file in the same folder, which replaces the destination only
// once it is complete and flushed to disk.
#pragma once

#include <cstddef>
#include <string>

namespace stbflash {

class DumpFileWriter {
 public:
  DumpFileWriter() = default;
  // Removes the temporary file unless Commit succeeded.
  ~DumpFileWriter();
  DumpFileWriter(const DumpFileWriter&) = delete;
  DumpFileWriter& operator=(const DumpFileWriter&) = delete;

  // Checks that `path` can be written (not a folder, not a write-protected
  // file, its folder exists and takes new files) by creating the temporary
  // file beside it. Called before a dump starts, so a long dump is not
  // thrown away at its end. Temporary files in that folder left by a dump
  // process that no longer runs (".NAME.part-PID-N") are removed first.
  bool Open(const std::string& path);
  // Writes all `count` bytes; false on any error (a full disk included).
  bool Write(const void* data, std::size_t count);
  // Flushes the temporary file to disk and renames it over the destination;
  // false (and the temporary file removed) when any step fails.
  bool Commit();
  // Drops the temporary file; the destination is left as it was.
  void Discard();

  const std::string& TemporaryPath() const { return m_tempPath; }
  // Why the last Write or Commit failed, in words an operator reads below
  // "Write file data error!" ("DEST: no space left on device").
  std::string FailureReason() const;

 private:
  int m_fd = -1;
  bool m_failed = false;
  int m_error = 0;  // errno of the call that failed; 0: none, or a write that took nothing
  std::string m_path;
  std::string m_tempPath;
};

}  // namespace stbflash
