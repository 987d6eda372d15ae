// Opening files that the operator or a project names: the firmware, the
// project's INI files and images, the run log.
//
// Such a name may point at a FIFO, a device or a folder. A plain open() of a
// FIFO waits for the other end, without a time limit and deaf to the cancel
// flag, so every such file is opened without blocking and anything that is
// not a regular file is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stbflash {

// Opens `path` with the open(2) `flags` (O_RDONLY, or O_WRONLY | O_CREAT |
// O_TRUNC and the like; O_CLOEXEC is added, new files get mode 0666 less the
// umask). Returns the descriptor, in blocking mode, or -1 with the reason in
// *why ("not a regular file" or the system's text) when `why` is given. An
// existing file that is not regular is refused before it is opened, so a
// FIFO or device sees neither an open nor O_TRUNC; *size receives the file's
// length.
int OpenRegularFile(const std::string& path, int flags, std::uint64_t* size = nullptr, std::string* why = nullptr);

// Reads exactly `count` bytes at `offset`; false on an error or an early end.
bool ReadFileAt(int fd, void* buffer, std::size_t count, std::uint64_t offset);

// The whole of a regular file of at most `maxSize` bytes; false when it does
// not open, is larger, or cannot be read in full.
bool ReadRegularFile(const std::string& path, std::size_t maxSize, std::string* text);

}  // namespace stbflash
