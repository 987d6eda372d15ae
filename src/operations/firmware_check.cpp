#include "operations/firmware_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/byte_order.h"
#include "base/regular_file.h"
#include "protocol/crc.h"

namespace stbflash {

namespace {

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

// CRC of the chunk's covered bytes, read in pieces; kCoveredPastEnd when they
// do not all arrive.
ChunkCheck CheckCoveredBytes(ChunkSource& source, ChunkRecord& chunk) {
  const std::uint64_t length = source.Length();
  if (chunk.offset + 16 + chunk.covered > length) return ChunkCheck::kCoveredPastEnd;
  std::uint32_t crc = 0xFFFFFFFF;
  std::uint8_t piece[kChunkReadPiece];
  for (std::uint64_t done = 0; done < chunk.covered;) {
    const std::size_t want =
        chunk.covered - done < sizeof piece ? static_cast<std::size_t>(chunk.covered - done) : sizeof piece;
    if (source.ReadAt(chunk.offset + 16 + done, piece, want) != want) return ChunkCheck::kCoveredPastEnd;
    crc = CrcUpdate(crc, piece, want);
    done += want;
  }
  chunk.crc = crc;
  return crc == chunk.checksum ? ChunkCheck::kChecksumGood : ChunkCheck::kChecksumBad;
}

}  // namespace

FirmwareFile::FirmwareFile(const std::string& path) : m_fd(OpenRegularFile(path, O_RDONLY, &m_length, &m_why)) {}

FirmwareFile::~FirmwareFile() {
  if (m_fd >= 0) ::close(m_fd);
}

std::size_t FirmwareFile::ReadAt(std::uint64_t offset, void* dest, std::size_t count) {
  return ReadFileAt(m_fd, dest, count, offset) ? count : 0;
}

ChainEnd WalkChunkChain(ChunkSource& source, const std::function<bool(const ChunkRecord&)>& visit) {
  const std::uint64_t length = source.Length();
  // 64-bit throughout: offsets and sums of 32-bit fields never wrap, so a
  // chain cannot loop back or read outside the file on a large file.
  std::uint64_t position = 0;
  for (bool first = true;; first = false) {
    if (position + kChunkHeaderLength > length) return ChainEnd::kNoHeader;
    std::uint8_t header[kChunkHeaderLength];
    if (source.ReadAt(position, header, sizeof header) != sizeof header) return ChainEnd::kNoHeader;
    ChunkRecord chunk;
    chunk.offset = position;
    chunk.id = ReadBe32(header);
    chunk.covered = ReadBe32(header + 4);
    chunk.next = ReadBe32(header + 8);
    chunk.checksum = ReadBe32(header + 12);

    if (!first && header[0] + header[1] != 0xFF) {
      // Every chunk after the first carries an id whose second byte is the
      // complement of its first.
      chunk.check = ChunkCheck::kBadIdPair;
    } else if (chunk.next != 0 && chunk.covered > chunk.next - 16) {
      // The covered bytes must stay inside the chunk. The subtraction is
      // unsigned 32-bit, as the check has always been: a next offset of 1 to
      // 15 wraps and passes, and then only the file's end bounds the CRC.
      chunk.check = ChunkCheck::kCoveredTooLong;
    } else if (chunk.checksum == kChunkNoChecksumNcrc) {
      chunk.check = ChunkCheck::kNoChecksumNcrc;
    } else if (chunk.checksum == kChunkNoChecksumAt) {
      chunk.check = ChunkCheck::kNoChecksumAt;
    } else if (chunk.id == kAltBootChunkId) {
      chunk.check = ChunkCheck::kNotTested;
    } else {
      chunk.check = CheckCoveredBytes(source, chunk);
    }

    if (!visit(chunk)) return ChainEnd::kStopped;
    if (!ChunkPasses(chunk.check)) return ChainEnd::kBrokenChunk;
    if (chunk.next == 0) return ChainEnd::kLastChunk;
    position += chunk.next;
  }
}

int FindChunk(ChunkSource& source, std::uint32_t chunkId, std::uint32_t* chunkSize) {
  bool found = false;
  const ChainEnd end = WalkChunkChain(source, [&](const ChunkRecord& chunk) {
    if (ChunkPasses(chunk.check) && chunk.id == chunkId) {
      *chunkSize = chunk.next;
      found = true;
    }
    return true;
  });
  return end == ChainEnd::kLastChunk && found ? 1 : 0;
}

int FindFileChunk(const std::string& fileName, std::uint32_t chunkId, std::uint32_t* chunkSize) {
  if (fileName.empty()) return 0;
  FirmwareFile file(fileName);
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

}  // namespace stbflash
