// `stbflash check`: the firmware file check with the chunk chain shown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Why the check refuses `path` when the reason is its size (the check itself
// says only "Wrong file!"), or empty.
std::string TooLargeReason(const std::string& path);

// The chain as the firmware check walks it (WalkChunkChain), to show it; the
// verdict on the file is the check's own (FindBootChunk), not this listing's.
ChainListing ListChunkChain(const std::string& path);

// Prints the listing and the boot-loader size on `out`, or "Wrong file!" on
// `err`; returns the exit status.
int RunCheckCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);
