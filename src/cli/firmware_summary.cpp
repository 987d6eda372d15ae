#include "cli/firmware_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>

#include "base/regular_file.h"
#include "operations/firmware_check.h"
#include "protocol/crc.h"

namespace {

// A chain of tiny chunks could run to millions of entries; nobody reads
// such a listing.
constexpr std::size_t kMaxListed = 4096;

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string Hex(std::uint64_t value, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX64, digits, value);
  return buffer;
}

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : m_fd(OpenRegularFile(path, O_RDONLY, &m_length, &m_why)) {}
  ~ReadOnlyFile() {
    if (m_fd >= 0) close(m_fd);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool IsOpen() const { return m_fd >= 0; }
  const std::string& Why() const { return m_why; }
  std::uint64_t Length() const { return m_length; }
  bool ReadAt(std::uint64_t offset, void* dest, std::size_t count) const {
    return ReadFileAt(m_fd, dest, count, offset);
  }

 private:
  std::uint64_t m_length = 0;
  std::string m_why;
  int m_fd;
};

// The CRC over `count` bytes from `offset`, read in pieces; false when a
// piece does not arrive whole.
bool ChunkCrc(const ReadOnlyFile& file, std::uint64_t offset, std::uint32_t count, std::uint32_t* crc) {
  std::uint8_t piece[kChunkReadPiece];
  std::uint32_t value = 0xFFFFFFFF;
  while (count > 0) {
    std::size_t n = count < sizeof piece ? count : sizeof piece;
    if (!file.ReadAt(offset, piece, n)) return false;
    value = CrcUpdate(value, piece, n);
    offset += n;
    count -= static_cast<std::uint32_t>(n);
  }
  *crc = value;
  return true;
}

std::string TooLargeText(std::uint64_t length) {
  return "the file is too large: " + std::to_string(length) + " bytes, and at most " +
         std::to_string(kMaxFirmwareLength) + " can be sent";
}

}  // namespace

std::string TooLargeReason(const std::string& path) {
  ReadOnlyFile file(path);
  return file.IsOpen() && file.Length() > kMaxFirmwareLength ? TooLargeText(file.Length()) : std::string();
}

ChainListing ListChunkChain(const std::string& path) {
  ChainListing listing;
  ReadOnlyFile file(path);
  if (!file.IsOpen()) {
    listing.problem = file.Why();
    return listing;
  }
  const std::uint64_t length = file.Length();
  if (length > kMaxFirmwareLength) {
    listing.problem = TooLargeText(length);
    return listing;
  }
  BuildCrcTable();

  std::uint64_t pos = 0;
  for (;;) {
    const std::string where = "chunk " + std::to_string(listing.chunks.size() + 1) + " at " + Hex(pos, 8) + ": ";
    if (listing.chunks.size() >= kMaxListed) {
      listing.problem = where + "more than " + std::to_string(kMaxListed) + " chunks, listing stops here";
      return listing;
    }
    std::uint8_t header[kChunkHeaderLength];
    if (pos + kChunkHeaderLength > length || !file.ReadAt(pos, header, sizeof header)) {
      listing.problem = listing.chunks.empty() && length < kChunkHeaderLength
                            ? "the file is shorter than one chunk header (" + std::to_string(length) + " bytes)"
                            : where + "no whole header before the end of the file (no last chunk)";
      return listing;
    }
    ChunkListing chunk;
    chunk.offset = pos;
    chunk.id = Be32(header);
    chunk.covered = Be32(header + 4);
    chunk.next = Be32(header + 8);
    const std::uint32_t checksum = Be32(header + 12);
    chunk.size = chunk.next != 0 ? chunk.next : length - pos;

    if (!listing.chunks.empty() && ((chunk.id >> 24) + ((chunk.id >> 16) & 0xFF)) != 0xFF) {
      chunk.checksum = "-";
      listing.chunks.push_back(chunk);
      listing.problem = where + "the two leading bytes of the id do not add up to 0xFF";
      return listing;
    }
    // Unsigned, as the check computes it: a next offset of 1..15 wraps.
    if (chunk.next != 0 && chunk.covered > chunk.next - 16) {
      chunk.checksum = "-";
      listing.chunks.push_back(chunk);
      listing.problem = where + "covered length " + std::to_string(chunk.covered) + " is longer than the chunk";
      return listing;
    }
    if (checksum == kChunkNoChecksumNcrc) {
      chunk.checksum = "none (NCRC)";
    } else if (checksum == kChunkNoChecksumAt) {
      chunk.checksum = "none (@#$%)";
    } else if (chunk.id == kAltBootChunkId) {
      chunk.checksum = "not tested (id " + Hex(kAltBootChunkId, 8) + ")";
    } else {
      std::uint32_t crc = 0;
      if (pos + 16 + chunk.covered > length || !ChunkCrc(file, pos + 16, chunk.covered, &crc)) {
        chunk.checksum = "-";
        listing.chunks.push_back(chunk);
        listing.problem = where + "the covered bytes run past the end of the file";
        return listing;
      }
      chunk.checksum = crc == checksum ? "good" : "BAD (" + Hex(crc, 8) + ", header says " + Hex(checksum, 8) + ")";
      if (crc != checksum) {
        listing.chunks.push_back(chunk);
        listing.problem = where + "checksum does not match";
        return listing;
      }
    }
    listing.chunks.push_back(chunk);
    if (chunk.next == 0) return listing;
    pos += chunk.next;
  }
}

int RunCheckCommand(const std::string& path, std::FILE* out, std::FILE* err) {
  ChainListing listing = ListChunkChain(path);

  std::uint32_t bootSize = 0;
  std::uint32_t bootId = kBootChunkId;
  int found = FindFileChunk(path, kBootChunkId, &bootSize);
  if (found != 1) {
    bootId = kAltBootChunkId;
    found = FindFileChunk(path, kAltBootChunkId, &bootSize);
  }

  std::fprintf(out, "%s: %zu chunk%s\n", path.c_str(), listing.chunks.size(), listing.chunks.size() == 1 ? "" : "s");
  if (!listing.chunks.empty()) std::fprintf(out, "     #  offset      id          size        checksum\n");
  for (std::size_t i = 0; i < listing.chunks.size(); ++i) {
    const ChunkListing& c = listing.chunks[i];
    std::fprintf(out, "  %4zu  %s  %s  %10" PRIu64 "  %s\n", i + 1, Hex(c.offset, 8).c_str(), Hex(c.id, 8).c_str(),
                 c.size, c.checksum.c_str());
  }
  if (!listing.problem.empty()) std::fprintf(out, "%s\n", listing.problem.c_str());

  if (found != 1) {
    if (listing.problem.empty())
      std::fprintf(out, "no boot-loader chunk (%s or %s)\n", Hex(kBootChunkId, 8).c_str(),
                   Hex(kAltBootChunkId, 8).c_str());
    std::fflush(out);
    std::fprintf(err, "Wrong file!\n");
    return 1;
  }
  std::fprintf(out, "Boot-loader chunk %s: %u bytes\n", Hex(bootId, 8).c_str(), bootSize);
  return 0;
}
