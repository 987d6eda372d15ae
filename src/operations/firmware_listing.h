// Why a firmware file is refused, and its chunk chain as a listing: what
// `stbflash check` prints and what the wizard's "Wrong file!" box explains.
// The verdict on a file stays the firmware check's (FindBootChunk); these
// only say where and why the chain the check walks breaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stbflash {

// One chunk as the listing shows it.
struct ChunkListing {
  std::uint64_t offset = 0;
  std::uint32_t id = 0;
  std::uint32_t covered = 0;
  std::uint32_t next = 0;  // the chunk's size; 0 in the last chunk
  std::uint64_t size = 0;  // bytes up to the next chunk or the file's end
  std::string checksum;    // "good", "BAD", "none (NCRC)", ...
};

struct ChainListing {
  std::vector<ChunkListing> chunks;
  std::string problem;  // where and why the chain breaks; empty when it is whole
};

// A chain of tiny chunks could run to millions of entries; nobody reads
// such a listing.
constexpr std::size_t kMaxListedChunks = 4096;

// Why the check refuses `path` when the reason is its size (the check itself
// says only "Wrong file!"), or empty.
std::string TooLargeReason(const std::string& path);

// The chain as the firmware check walks it (WalkChunkChain), to show it; at
// most kMaxListedChunks chunks are listed.
ChainListing ListChunkChain(const std::string& path);

// Why FindBootChunk refuses `path`: the file that does not open, its size,
// the chunk whose check breaks the chain ("chunk 3 at 0x00008000: checksum
// does not match"), or a whole chain without a boot-loader chunk. Empty when
// the file passes. Walks the whole chain, however long.
std::string WrongFileReason(const std::string& path);

}  // namespace stbflash
