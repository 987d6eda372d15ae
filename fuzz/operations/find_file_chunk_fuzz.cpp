// The firmware check walked over arbitrary files. Each input is used twice:
// as it is, and with the checksum of every header the walk would test made
// right, so that long chains (and wrapped next offsets) are reached without
// the fuzzer guessing CRCs. The source checks that no read leaves the file
// or exceeds one piece.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "operations/firmware_check.h"
#include "protocol/crc.h"

using namespace stbflash;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

class CheckedSource : public ChunkSource {
 public:
  explicit CheckedSource(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
  std::uint64_t Length() const override { return m_bytes.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* dest, std::size_t count) override {
    Check(count <= kChunkReadPiece);
    Check(offset + count <= m_bytes.size());  // the walk checks the length before it reads
    std::memcpy(dest, m_bytes.data() + offset, count);
    return count;
  }

 private:
  const std::vector<std::uint8_t>& m_bytes;
};

void Walk(const std::vector<std::uint8_t>& bytes) {
  const std::uint32_t wanted[] = {kBootChunkId, kAltBootChunkId, bytes.size() >= 4 ? Be32(bytes.data()) : 0};
  for (std::uint32_t id : wanted) {
    CheckedSource source(bytes);
    std::uint32_t size = 0xA5A5A5A5;
    const int found = FindChunk(source, id, &size);
    Check(found == 0 || found == 1);
    if (found) {
      Check(size != 0xA5A5A5A5 || id == 0xA5A5A5A5);
      std::uint32_t memorySize = 0;
      Check(FindMemoryChunk(bytes.data(), bytes.size(), id, &memorySize) == 1 && memorySize == size);
    }
  }
}

// Writes the right CRC into every header along the chain, as far as it
// goes. Last chunk first: with a wrapped next offset a chunk may cover a
// later chunk's header, whose checksum must be final before it is covered.
void RepairChecksums(std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint64_t> chain;
  for (std::uint64_t position = 0; chain.size() < 4096 && position + kChunkHeaderLength <= bytes.size();) {
    chain.push_back(position);
    const std::uint32_t next = Be32(bytes.data() + position + 8);
    if (next == 0) break;
    position += next;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::uint8_t* header = bytes.data() + *it;
    const std::uint32_t covered = Be32(header + 4);
    const std::uint32_t checksum = Be32(header + 12);
    if (checksum == kChunkNoChecksumNcrc || checksum == kChunkNoChecksumAt) continue;
    if (*it + 16 + covered > bytes.size()) continue;
    const std::uint32_t crc = Crc32Mpeg2(header + 16, covered);
    for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  Walk(bytes);
  RepairChecksums(bytes);
  Walk(bytes);
  return 0;
}
