/*
 * Explains in words why a firmware file's chunk chain is refused, and lists the chain.
 * WalkForProblem drives WalkChunkChain over a FirmwareFile, optionally copies each chunk into a
 * ChunkListing with a checksum text, and turns the point where the walk ended into one sentence.
 * ListChunkChain lists at most kMaxListedChunks chunks. WrongFileReason asks FindBootChunk first
 * and walks again only when the file is refused; TooLargeReason only looks at the size.
 */
#include "operations/firmware_listing.h"

#include <cinttypes>
#include <cstdio>

#include "operations/firmware_check.h"

namespace stbflash {

namespace {

std::string Hex(std::uint64_t value, int digits) {
  char buffer[24];
  // The width comes from `digits` and the digits are uppercase: Hex(0x8000, 8) gives "0x00008000".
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
  // Chunks that break the chain are shown without a checksum verdict, as "-".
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
      // Empty for the passing checks; callers use it only for a chunk that fails.
      return std::string();
  }
}

std::string TooLargeText(std::uint64_t length) {
  return "the file is too large: " + std::to_string(length) + " bytes, and at most " +
         std::to_string(kMaxFirmwareLength) + " can be sent";
}

// Walks the chain of `path` and says where and why it breaks (empty when it
// ends in a good last chunk). Every chunk walked is counted; the first
// `maxListed` go to *chunks when it is given, and the walk stops after them.
std::string WalkForProblem(const std::string& path, std::vector<ChunkListing>* chunks, std::size_t maxListed) {
  FirmwareFile file(path);
  // The same refusals as FindFileChunk, checked before any walking, so the reason names the file
  // or its size.
  if (!file.IsOpen()) return file.Why();
  const std::uint64_t length = file.Length();
  if (length > kMaxFirmwareLength) return TooLargeText(length);

  std::size_t walked = 0;
  std::string problem;
  // "chunk N at 0x...: " for the chunk the walk would take next.
  auto where = [&walked](std::uint64_t offset) {
    return "chunk " + std::to_string(walked + 1) + " at " + Hex(offset, 8) + ": ";
  };
  std::uint64_t nextOffset = 0;
  const ChainEnd end = WalkChunkChain(file, [&](const ChunkRecord& record) {
    // Taken before the count goes up, so the first chunk reads "chunk 1 at 0x00000000: ".
    const std::string at = where(record.offset);
    ++walked;
    if (chunks) {
      ChunkListing chunk;
      chunk.offset = record.offset;
      chunk.id = record.id;
      chunk.covered = record.covered;
      chunk.next = record.next;
      // The last chunk runs to the file's end: one at 0x8000 in a 0x9000-byte file has size
      // 0x1000.
      chunk.size = record.next != 0 ? record.next : length - record.offset;
      chunk.checksum = ChecksumText(record);
      chunks->push_back(chunk);
    }
    if (!ChunkPasses(record.check)) {
      problem = at + BreakText(record);
      // Returning true lets the walk end with kBrokenChunk on its own.
      return true;
    }
    nextOffset = record.offset + record.next;
    // The listing stops only when another chunk follows, so a chain of exactly maxListed chunks
    // ending in a last chunk still reads as whole.
    if (record.next != 0 && walked >= maxListed) {
      problem = where(nextOffset) + "more than " + std::to_string(maxListed) + " chunks, listing stops here";
      return false;
    }
    return true;
  });
  if (end == ChainEnd::kNoHeader) {
    // nextOffset points just past the last good chunk, which is where the missing header should
    // have been.
    problem = walked == 0 && length < kChunkHeaderLength
                  ? "the file is shorter than one chunk header (" + std::to_string(length) + " bytes)"
                  : where(nextOffset) + "no whole header before the end of the file (no last chunk)";
  }
  return problem;
}

}  // namespace

std::string TooLargeReason(const std::string& path) {
  FirmwareFile file(path);
  return file.IsOpen() && file.Length() > kMaxFirmwareLength ? TooLargeText(file.Length()) : std::string();
}

ChainListing ListChunkChain(const std::string& path) {
  ChainListing listing;
  listing.problem = WalkForProblem(path, &listing.chunks, kMaxListedChunks);
  return listing;
}

std::string WrongFileReason(const std::string& path) {
  std::uint32_t size = 0;
  if (path.empty()) return "no file name";
  // A passing file needs no second walk.
  if (FindBootChunk(path, &size) == 1) return std::string();
  std::string problem = WalkForProblem(path, nullptr, SIZE_MAX);
  if (!problem.empty()) return problem;
  // The chain is whole but holds neither boot-loader id.
  return "no boot-loader chunk (" + Hex(kBootChunkId, 8) + " or " + Hex(kAltBootChunkId, 8) + ")";
}

}  // namespace stbflash
