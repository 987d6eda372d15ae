// Builds firmware files for tests, benchmarks, the simulator and the demo:
// chunk chains with correct checksums, filled with firmware-like bytes, and
// ways to break them in each way the firmware check refuses.
//
// Layout of a file (all header numbers big-endian):
//   chunk = 128-byte header + data, chunks end to end from offset 0
//   header  0: chunk id       (after the first chunk: byte0 + byte1 == 0xFF)
//           4: covered length (bytes under the checksum, counted from offset 16)
//           8: next offset    (chunk size; 0 in the last chunk)
//          12: checksum       (CRC-32/MPEG-2 of the covered bytes, or a no-checksum marker)
//          16: 112 bytes      (a NUL-padded name here; covered by the checksum)
// The builder writes covered = chunk size - 16 for every chunk, so the
// checksum covers the header's tail and all the data. The last chunk runs to
// the end of the file.
//
// Typical uses:
//
//   // A good 1 MiB file: 64 KiB boot loader (id 0xE3000010) and three images.
//   stbtest::FirmwareBuilder fw = stbtest::StandardFirmware(1 << 20);
//   std::vector<uint8_t> bytes = fw.Build();
//   uint32_t bootSize = fw.ChunkSize(0);        // what the firmware check reports
//   stbtest::WriteBytes(path, bytes);
//
//   // The same file with a bad checksum in the second chunk:
//   stbtest::FirmwareBuilder bad = stbtest::StandardFirmware(1 << 20);
//   stbtest::ApplyDefect(bad, stbtest::FirmwareDefect::kBadChecksum, 1);
//
//   // Hand-made chains:
//   stbtest::FirmwareBuilder fw;
//   fw.AddBootLoader(4096).AddImage(0x01, 20000).AddImage(0x02, 100);
//   fw.Chunk(2).checksum = stbtest::kNoChecksumNcrc;   // a chunk without checksum
//
//   // Raw firmware-like bytes (code with erased 0xFF regions), e.g. as an
//   // image to compress or a flash to dump:
//   std::vector<uint8_t> image = stbtest::FirmwareLikeBytes(8 << 20);
//
// The command-line tool `mkfirmware` (tools/) writes the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stbtest {

constexpr std::uint32_t kBootChunkId = 0xE3000010;
constexpr std::uint32_t kAltBootChunkId = 0x23010010;  // never checksum-tested
constexpr std::uint32_t kNoChecksumNcrc = 0x4E435243;  // "NCRC"
constexpr std::uint32_t kNoChecksumAt = 0x40232425;    // "@#$%"
constexpr std::size_t kChunkHeaderSize = 128;

// Deterministic firmware-like bytes: 32-bit code words from a small set of
// instruction patterns, string tables, pointer tables, zero runs and erased
// regions of 0xFF. LZMA (lc 0, lp 2, 8 MiB dictionary) takes it to about 0.3
// of its size, as it does a real firmware image.
// The same size and seed give the same bytes.
std::vector<std::uint8_t> FirmwareLikeBytes(std::size_t size, std::uint64_t seed = 1);

// One chunk. The header fields left empty are computed by Build(); setting
// one writes that value instead (this is how tests break a file).
struct FirmwareChunk {
  std::uint32_t id = 0;
  std::string name;                       // written NUL-padded at header offset 16 (up to 111 chars)
  std::vector<std::uint8_t> data;         // the bytes after the 128-byte header
  std::optional<std::uint32_t> covered;   // default: chunk size - 16
  std::optional<std::uint32_t> next;      // default: chunk size, 0 for the last chunk
  std::optional<std::uint32_t> checksum;  // default: CRC of the covered bytes
};

class FirmwareBuilder {
 public:
  // Appends a chunk as given.
  FirmwareBuilder& Add(FirmwareChunk chunk);
  // Boot-loader chunk of `dataSize` data bytes (chunk size dataSize + 128).
  FirmwareBuilder& AddBootLoader(std::size_t dataSize, std::uint32_t id = kBootChunkId, std::uint64_t seed = 7);
  // Image chunk whose id starts with `tag`, ~tag (a valid pair), e.g. 0x01 gives 0x01FE0000 | tag.
  FirmwareBuilder& AddImage(std::uint8_t tag, std::size_t dataSize, std::uint64_t seed = 0);

  std::size_t ChunkCount() const { return m_chunks.size(); }
  FirmwareChunk& Chunk(std::size_t index) { return m_chunks.at(index); }
  const FirmwareChunk& Chunk(std::size_t index) const { return m_chunks.at(index); }
  // Chunk size (header + data) and its offset in the built file.
  std::uint32_t ChunkSize(std::size_t index) const;
  std::uint64_t ChunkOffset(std::size_t index) const;

  // Cuts the built file to `size` bytes (no effect when it is shorter), or
  // appends `bytes` after the last chunk.
  void TruncateTo(std::size_t size) { m_truncate = size; }
  void AppendTrailer(std::vector<std::uint8_t> bytes) { m_trailer = std::move(bytes); }

  // The file's bytes.
  std::vector<std::uint8_t> Build() const;

 private:
  std::vector<FirmwareChunk> m_chunks;
  std::optional<std::size_t> m_truncate;
  std::vector<std::uint8_t> m_trailer;
};

// A good file of about `totalSize` bytes (at least 4 KiB): a boot-loader chunk
// of `bootSize` bytes in all (id 0xE3000010 unless `bootId` says otherwise),
// then `images` image chunks sharing the rest.
FirmwareBuilder StandardFirmware(std::size_t totalSize, std::size_t bootSize = 64 * 1024, int images = 3,
                                 std::uint64_t seed = 1, std::uint32_t bootId = kBootChunkId);

// Each way the firmware check refuses a file. `chunk` picks the chunk the
// defect is put in where that matters (ignored otherwise).
enum class FirmwareDefect {
  kShorterThanHeader,  // the whole file is under 128 bytes
  kTruncatedHeader,    // the file ends inside the header of `chunk` (chunk >= 1)
  kTruncatedData,      // the file ends inside the covered bytes of the last chunk
  kNoLastChunk,        // every chunk has a next offset; the chain runs off the end
  kNextPastEnd,        // `chunk`'s next offset points beyond the file
  kBadIdPair,          // `chunk` (>= 1) has id bytes that do not add up to 0xFF
  kCoveredTooLong,     // `chunk`'s covered length exceeds next offset - 16
  kBadChecksum,        // `chunk`'s checksum is off by one bit
  kCorruptData,        // one data byte of `chunk` is flipped after the checksum was taken
  kNoBootLoader,       // the first chunk is an ordinary image, so no boot-loader id anywhere
};

// Changes `fw` so that its file has the defect.
void ApplyDefect(FirmwareBuilder& fw, FirmwareDefect defect, std::size_t chunk = 1);
const char* DefectName(FirmwareDefect defect);

// Writes the bytes to `path` (created or emptied); false on any failure.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace stbtest
