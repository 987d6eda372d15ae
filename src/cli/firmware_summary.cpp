/*
 * Prints a firmware file's chunk chain as a table numbered from 1, then the boot-loader chunk's
 * size. A file without a boot-loader chunk ends with exit status 1 and "Wrong file!" on the error
 * stream.
 */
#include "cli/firmware_summary.h"

#include <cinttypes>

#include "operations/firmware_check.h"

namespace stbflash {

namespace {

// The width is given as an argument through "*", so Hex(0x1F, 8) gives "0x0000001F"; 24 bytes hold
// "0x", sixteen digits and the terminator.
std::string Hex(std::uint64_t value, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX64, digits, value);
  return buffer;
}

}  // namespace

int RunCheckCommand(const std::string& path, std::FILE* out, std::FILE* err) {
  ChainListing listing = ListChunkChain(path);

  std::uint32_t bootSize = 0;
  std::uint32_t bootId = kBootChunkId;
  // Only the result 1 counts as found; any other result makes it try kAltBootChunkId, and the
  // alternative's id is the one printed.
  int found = FindFileChunk(path, kBootChunkId, &bootSize);
  if (found != 1) {
    bootId = kAltBootChunkId;
    found = FindFileChunk(path, kAltBootChunkId, &bootSize);
  }

  // The numbers are those the reasons of a refused file give ("chunk 2 at
  // ..."): the boot loader is chunk 1.
  std::fprintf(out, "%s: %zu chunk%s, numbered from 1\n", path.c_str(), listing.chunks.size(),
               listing.chunks.size() == 1 ? "" : "s");
  if (!listing.chunks.empty()) std::fprintf(out, "     #  offset      id          size        checksum\n");
  for (std::size_t i = 0; i < listing.chunks.size(); ++i) {
    const ChunkListing& c = listing.chunks[i];
    std::fprintf(out, "  %4zu  %s  %s  %10" PRIu64 "  %s\n", i + 1, Hex(c.offset, 8).c_str(), Hex(c.id, 8).c_str(),
                 c.size, c.checksum.c_str());
  }
  if (!listing.problem.empty()) std::fprintf(out, "%s\n", listing.problem.c_str());

  // The listing's own problem already gives the reason when there is one. The reason from
  // WrongFileReason is printed only for a whole chain, and out is flushed so the listing appears
  // before "Wrong file!" when both streams share a terminal.
  if (found != 1) {
    // A whole chain: the reason is the missing boot-loader chunk.
    if (listing.problem.empty()) std::fprintf(out, "%s\n", WrongFileReason(path).c_str());
    std::fflush(out);
    std::fprintf(err, "Wrong file!\n");
    return 1;
  }
  std::fprintf(out, "Boot-loader chunk %s: %u bytes\n", Hex(bootId, 8).c_str(), bootSize);
  return 0;
}

}  // namespace stbflash
