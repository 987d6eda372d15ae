// Check of a firmware file before an upgrade.
//
// A firmware file is a chain of chunks laid end to end from offset 0, each
// opened by a 128-byte header (numbers big-endian):
//   0 chunk id        after the first chunk its two leading bytes add up to 0xFF
//   4 covered length  bytes under the checksum, counted from chunk offset 16
//   8 next offset     distance to the next chunk (the chunk's size); 0 in the last
//  12 checksum        CRC-32/MPEG-2 of the covered bytes, or "NCRC" / "@#$%" for none
//  16 112 bytes       not interpreted, but covered
// The boot-loader chunk (id 0xE3000010 or 0x23010010) comes first; its size
// is how much of the file a download without the boot loader skips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace stbflash {

constexpr std::uint32_t kBootChunkId = 0xE3000010;
// Chunks with this id are never checksum-tested.
constexpr std::uint32_t kAltBootChunkId = 0x23010010;
constexpr std::uint32_t kChunkNoChecksumNcrc = 0x4E435243;  // "NCRC"
constexpr std::uint32_t kChunkNoChecksumAt = 0x40232425;    // "@#$%"
constexpr std::uint32_t kChunkHeaderLength = 128;
// The walk reads covered bytes in pieces of at most this size.
constexpr std::size_t kChunkReadPiece = 1024;
// Longest firmware file: the image goes to the box in one "transfer %d"
// command, whose length is a signed 32-bit number.
constexpr std::uint64_t kMaxFirmwareLength = 0x7FFFFFFF;

// Where the walk reads a firmware file from.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual std::uint64_t Length() const = 0;
  // Reads up to `count` bytes at `offset`; returns how many arrived (fewer
  // only at the end or on an error).
  virtual std::size_t ReadAt(std::uint64_t offset, void* dest, std::size_t count) = 0;
};

// A firmware file as a ChunkSource, opened as OpenRegularFile does (a FIFO is
// refused, not waited on) and closed with the object.
class FirmwareFile : public ChunkSource {
 public:
  explicit FirmwareFile(const std::string& path);
  ~FirmwareFile() override;
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;
  bool IsOpen() const { return m_fd >= 0; }
  // Why the file did not open ("not a regular file" or the system's text).
  const std::string& Why() const { return m_why; }
  std::uint64_t Length() const override { return m_length; }
  // The walk reads whole headers and pieces inside the file's length, so a
  // short read is a failure either way: `count`, or 0.
  std::size_t ReadAt(std::uint64_t offset, void* dest, std::size_t count) override;

 private:
  std::uint64_t m_length = 0;
  std::string m_why;
  int m_fd = -1;
};

// What the walk made of one chunk. The first four let the chain go on; the
// others break it at this chunk.
enum class ChunkCheck {
  kChecksumGood,
  kNoChecksumNcrc,
  kNoChecksumAt,
  kNotTested,       // id kAltBootChunkId
  kBadIdPair,       // after the first chunk, the id's two leading bytes do not add up to 0xFF
  kCoveredTooLong,  // the covered bytes do not fit the chunk
  kCoveredPastEnd,  // the covered bytes run past the end of the file (or cannot be read)
  kChecksumBad,
};

struct ChunkRecord {
  std::uint64_t offset = 0;
  std::uint32_t id = 0;
  std::uint32_t covered = 0;
  std::uint32_t next = 0;
  std::uint32_t checksum = 0;  // as the header says
  std::uint32_t crc = 0;       // as computed, for kChecksumGood and kChecksumBad
  ChunkCheck check = ChunkCheck::kChecksumGood;
};

inline bool ChunkPasses(ChunkCheck check) { return check <= ChunkCheck::kNotTested; }

enum class ChainEnd {
  kLastChunk,    // a good chunk with next offset 0
  kNoHeader,     // no whole header before the file's end, or it could not be read
  kBrokenChunk,  // the last chunk handed over failed its check
  kStopped,      // the visitor asked to stop
};

// The one walk of the chunk chain, from offset 0: reads each header, checks
// the chunk and hands it over to `visit` (the one that breaks the chain
// included), until the chain ends or `visit` returns false.
ChainEnd WalkChunkChain(ChunkSource& source, const std::function<bool(const ChunkRecord&)>& visit);

// Walks the whole chunk chain, verifying every chunk, and looks for the
// chunk `chunkId`. Returns 1 when the chain is good up to a last chunk with
// next offset 0 and holds such a chunk, else 0; nothing tells why a file is
// refused. *chunkSize receives the next offset of the last chunk with that
// id as soon as the walk meets it, so it may be written even when the walk
// later fails: only a result of 1 makes it meaningful.
int FindChunk(ChunkSource& source, std::uint32_t chunkId, std::uint32_t* chunkSize);
// The same over a file. A name that is empty, that does not open, that is
// not a regular file (a FIFO is not waited on) or that is longer than
// kMaxFirmwareLength gives 0. The file is read with 64-bit offsets, header by
// header and then in pieces of at most 1024 bytes; it is closed on return.
int FindFileChunk(const std::string& fileName, std::uint32_t chunkId, std::uint32_t* chunkSize);
// The same over bytes in memory.
int FindMemoryChunk(const std::uint8_t* data, std::size_t size, std::uint32_t chunkId, std::uint32_t* chunkSize);

// The check an upgrade's file gets before its run starts: looks for the
// 0xE3000010 chunk and, failing that, the 0x23010010 chunk. Returns 1 when
// either is found, with its size in *bootChunkSize; 0 means "Wrong file!".
int FindBootChunk(const std::string& fileName, std::uint32_t* bootChunkSize);

}  // namespace stbflash
