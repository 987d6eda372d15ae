#include "cli/firmware_summary.h"

#include <cinttypes>

#include "operations/firmware_check.h"

namespace {

// A chain of tiny chunks could run to millions of entries; nobody reads
// such a listing.
constexpr std::size_t kMaxListed = 4096;

std::string Hex(std::uint64_t value, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX64, digits, value);
  return buffer;
}

// The listing's checksum column.
std::string ChecksumText(const ChunkRecord& chunk) {
  switch (chunk.check) {
    case ChunkCheck::kChecksumGood:
      return "good";
    case ChunkCheck::kNoChecksumNcrc:
      return "none (NCRC)";
    case ChunkCheck::kNoChecksumAt:
      return "none (@#$%)";
    case ChunkCheck::kNotTested:
      return "not tested (id " + Hex(kAltBootChunkId, 8) + ")";
    case ChunkCheck::kChecksumBad:
      return "BAD (" + Hex(chunk.crc, 8) + ", header says " + Hex(chunk.checksum, 8) + ")";
    case ChunkCheck::kBadIdPair:
    case ChunkCheck::kCoveredTooLong:
    case ChunkCheck::kCoveredPastEnd:
      break;
  }
  return "-";
}

// Why the chain breaks at a chunk that fails.
std::string BreakText(const ChunkRecord& chunk) {
  switch (chunk.check) {
    case ChunkCheck::kBadIdPair:
      return "the two leading bytes of the id do not add up to 0xFF";
    case ChunkCheck::kCoveredTooLong:
      return "covered length " + std::to_string(chunk.covered) + " is longer than the chunk";
    case ChunkCheck::kCoveredPastEnd:
      return "the covered bytes run past the end of the file";
    case ChunkCheck::kChecksumBad:
      return "checksum does not match";
    default:
      return std::string();
  }
}

std::string TooLargeText(std::uint64_t length) {
  return "the file is too large: " + std::to_string(length) + " bytes, and at most " +
         std::to_string(kMaxFirmwareLength) + " can be sent";
}

}  // namespace

std::string TooLargeReason(const std::string& path) {
  FirmwareFile file(path);
  return file.IsOpen() && file.Length() > kMaxFirmwareLength ? TooLargeText(file.Length()) : std::string();
}

ChainListing ListChunkChain(const std::string& path) {
  ChainListing listing;
  FirmwareFile file(path);
  if (!file.IsOpen()) {
    listing.problem = file.Why();
    return listing;
  }
  const std::uint64_t length = file.Length();
  if (length > kMaxFirmwareLength) {
    listing.problem = TooLargeText(length);
    return listing;
  }

  // "chunk N at 0x...: " for the chunk the listing would take next.
  auto where = [&listing](std::uint64_t offset) {
    return "chunk " + std::to_string(listing.chunks.size() + 1) + " at " + Hex(offset, 8) + ": ";
  };
  std::uint64_t nextOffset = 0;
  const ChainEnd end = WalkChunkChain(file, [&](const ChunkRecord& record) {
    const std::string at = where(record.offset);
    ChunkListing chunk;
    chunk.offset = record.offset;
    chunk.id = record.id;
    chunk.covered = record.covered;
    chunk.next = record.next;
    chunk.size = record.next != 0 ? record.next : length - record.offset;
    chunk.checksum = ChecksumText(record);
    listing.chunks.push_back(chunk);
    if (!ChunkPasses(record.check)) {
      listing.problem = at + BreakText(record);
      return true;
    }
    nextOffset = record.offset + record.next;
    if (record.next != 0 && listing.chunks.size() >= kMaxListed) {
      listing.problem = where(nextOffset) + "more than " + std::to_string(kMaxListed) + " chunks, listing stops here";
      return false;
    }
    return true;
  });
  if (end == ChainEnd::kNoHeader) {
    listing.problem = listing.chunks.empty() && length < kChunkHeaderLength
                          ? "the file is shorter than one chunk header (" + std::to_string(length) + " bytes)"
                          : where(nextOffset) + "no whole header before the end of the file (no last chunk)";
  }
  return listing;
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
