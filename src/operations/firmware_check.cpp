#include "operations/firmware_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/regular_file.h"
#include "protocol/crc.h"

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

class FileSource : public ChunkSource {
 public:
  explicit FileSource(const std::string& name) : m_fd(OpenRegularFile(name, O_RDONLY, &m_length)) {}
  ~FileSource() override { Close(); }
  bool IsOpen() const { return m_fd >= 0; }

  std::uint64_t Length() const override { return m_length; }
  // The walk reads whole headers and pieces inside the file's length, so a
  // short read is a failure either way.
  std::size_t ReadAt(std::uint64_t offset, void* dest, std::size_t count) override {
    return ReadFileAt(m_fd, dest, count, offset) ? count : 0;
  }

 private:
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  std::uint64_t m_length = 0;
  int m_fd = -1;
};

class MemorySource : public ChunkSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint64_t Length() const override { return m_size; }
  std::size_t ReadAt(std::uint64_t offset, void* dest, std::size_t count) override {
    if (offset >= m_size) return 0;
    const std::size_t n = count < m_size - offset ? count : static_cast<std::size_t>(m_size - offset);
    std::memcpy(dest, m_data + offset, n);
    return n;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
};

}  // namespace

int FindChunk(ChunkSource& source, std::uint32_t chunkId, std::uint32_t* chunkSize) {
  BuildCrcTable();
  const std::uint64_t length = source.Length();
  // 64-bit throughout: offsets and sums of 32-bit fields never wrap, so a
  // chain cannot loop back or read outside the file on a large file.
  std::uint64_t position = 0;
  std::uint64_t chunkCount = 0;
  bool found = false;

  for (;;) {
    if (position + kChunkHeaderLength > length) return 0;
    std::uint8_t header[kChunkHeaderLength];
    if (source.ReadAt(position, header, sizeof header) != sizeof header) return 0;
    const std::uint32_t id = Be32(header);
    const std::uint32_t covered = Be32(header + 4);
    const std::uint32_t next = Be32(header + 8);
    const std::uint32_t checksum = Be32(header + 12);

    // Every chunk after the first carries an id whose second byte is the
    // complement of its first.
    if (chunkCount != 0 && header[0] + header[1] != 0xFF) return 0;
    // The covered bytes must stay inside the chunk. The subtraction is
    // unsigned 32-bit, as the check has always been: a next offset of 1 to
    // 15 wraps and passes, and then only the file's end bounds the CRC.
    if (next != 0 && covered > next - 16) return 0;

    if (checksum != kChunkNoChecksumNcrc && checksum != kChunkNoChecksumAt && id != kAltBootChunkId) {
      if (position + 16 + covered > length) return 0;
      std::uint32_t crc = 0xFFFFFFFF;
      std::uint8_t piece[kChunkReadPiece];
      for (std::uint64_t done = 0; done < covered;) {
        const std::size_t want =
            covered - done < sizeof piece ? static_cast<std::size_t>(covered - done) : sizeof piece;
        if (source.ReadAt(position + 16 + done, piece, want) != want) return 0;
        crc = CrcUpdate(crc, piece, want);
        done += want;
      }
      if (crc != checksum) return 0;
    }

    ++chunkCount;
    if (id == chunkId) {
      *chunkSize = next;
      found = true;
    }
    if (next == 0) return found ? 1 : 0;
    position += next;
  }
}

int FindFileChunk(const std::string& fileName, std::uint32_t chunkId, std::uint32_t* chunkSize) {
  if (fileName.empty()) return 0;
  FileSource file(fileName);
  if (!file.IsOpen() || file.Length() > kMaxFirmwareLength) return 0;
  return FindChunk(file, chunkId, chunkSize);
}

int FindMemoryChunk(const std::uint8_t* data, std::size_t size, std::uint32_t chunkId, std::uint32_t* chunkSize) {
  MemorySource memory(data, size);
  return FindChunk(memory, chunkId, chunkSize);
}

int FindBootChunk(const std::string& fileName, std::uint32_t* bootChunkSize) {
  if (FindFileChunk(fileName, kBootChunkId, bootChunkSize)) return 1;
  return FindFileChunk(fileName, kAltBootChunkId, bootChunkSize);
}
