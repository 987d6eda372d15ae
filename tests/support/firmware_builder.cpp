/*
 * Generates deterministic firmware-like bytes and assembles them into chunk chains with correct
 * headers and checksums, which ApplyDefect can then break. One Rng stream drives everything:
 * FirmwareLikeBytes first draws a per-image CodeStyle, then picks region after region and fills
 * each with code, strings, pointers, zeros or erased 0xFF. FirmwareBuilder only stores chunks and
 * optional overrides; nothing is computed until Build lays the headers out. StandardFirmware sizes
 * a boot loader plus images to a total, and ApplyDefect edits a builder, sometimes by building a
 * copy to learn the real checksum first.
 */
#include "firmware_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "protocol/crc.h"

using namespace stbflash;

namespace stbtest {
namespace {

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  // The seed is mixed into the starting state, so equal seeds give equal sequences; each Next adds
  // a fixed step to the state and scrambles the sum.
  explicit Rng(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  std::uint64_t Next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Remainder of Next by n, so the result lies in [0, n); n must be nonzero.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

 private:
  std::uint64_t m_state;
};

// Writes v low byte first, but never at or past `end`, so a word straddling a region's end is cut
// off rather than spilling into the next region.
void PutLe32(std::vector<std::uint8_t>& out, std::size_t at, std::size_t end, std::uint32_t v) {
  for (int i = 0; i < 4 && at + i < end; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Code: a little-endian 32-bit RISC-like instruction stream. About a thousand
// opcode patterns, register fields and mostly small immediates, and
// recurring idioms (prologues, epilogues, call sequences) the way compiled
// code repeats itself, plus the odd call with a wider offset.
struct CodeStyle {
  std::vector<std::uint32_t> opcodes;
  std::vector<std::vector<std::uint32_t>> idioms;
};

// Draws one opcode, then one of four forms by kind in 0..15: 9 in 16 get three 4-bit fields of
// 0..12, 5 in 16 get two fields plus an immediate, 1 in 16 is a call, 1 in 16 is padding.
std::uint32_t CodeWord(Rng& rng, const std::vector<std::uint32_t>& opcodes) {
  std::uint32_t word = opcodes[rng.Below(static_cast<std::uint32_t>(opcodes.size()))];
  const std::uint32_t kind = rng.Below(16);
  if (kind < 9) return word | (rng.Below(13) << 16) | (rng.Below(13) << 12) | rng.Below(13);
  if (kind < 14)
    return word | (rng.Below(13) << 16) | (rng.Below(13) << 12) |
           (rng.Below(4) == 0 ? rng.Below(4096) : rng.Below(64) * 4);
  // Below(0x4000) - 0x2000 wraps in unsigned arithmetic, and masking to 24 bits keeps it as a
  // two's-complement offset from -0x2000 to 0x1FFF.
  if (kind == 14) return 0xEB000000u | ((rng.Below(0x4000) - 0x2000) & 0x00FFFFFFu);  // call, nearby target
  return 0xE1A00000u;  // move/nop padding between functions
}

// Opcodes set only the top 12 bits, leaving the low 20 free for CodeWord's fields; 96 idioms of 3
// to 16 words are fixed per image so they can recur.
CodeStyle MakeCodeStyle(Rng& rng) {
  CodeStyle style;
  style.opcodes.resize(1024);
  for (auto& op : style.opcodes) op = (rng.Below(0x1000) << 20);
  style.idioms.resize(96);
  for (auto& idiom : style.idioms) {
    idiom.resize(3 + rng.Below(14));
    for (auto& word : idiom) word = CodeWord(rng, style.opcodes);
  }
  return style;
}

// Rounds `at` down to a word boundary, then writes one word at a time, with a 1 in 8 chance of an
// idiom instead of a single word.
void FillCode(std::vector<std::uint8_t>& out, std::size_t at, std::size_t end, Rng& rng, const CodeStyle& style) {
  for (at -= at % 4; at < end;) {
    if (rng.Below(8) < 1) {
      // an idiom, sometimes with one word changed
      const auto& idiom = style.idioms[rng.Below(static_cast<std::uint32_t>(style.idioms.size()))];
      // With probability 3/4, changed equals idiom.size(), which no index reaches, so the idiom is
      // copied unchanged.
      const std::size_t changed =
          rng.Below(4) == 0 ? rng.Below(static_cast<std::uint32_t>(idiom.size())) : idiom.size();
      for (std::size_t i = 0; i < idiom.size() && at < end; ++i, at += 4) {
        PutLe32(out, at, end, i == changed ? CodeWord(rng, style.opcodes) : idiom[i]);
      }
    } else {
      PutLe32(out, at, end, CodeWord(rng, style.opcodes));
      at += 4;
    }
  }
}

// Writes runs of 2 to 7 words from kWords until `end`, so the bytes look like printf formats and
// log messages.
void FillStrings(std::vector<std::uint8_t>& out, std::size_t at, std::size_t end, Rng& rng) {
  static const char* const kWords[] = {"error",   "init",  "flash",  "tuner", "channel", "failed",  "buffer", "timeout",
                                       "stream",  "demux", "video",  "audio", "frame",   "signal",  "lock",   "config",
                                       "device",  "read",  "write",  "erase", "block",   "sector",  "table",  "epg",
                                       "service", "crc",   "memory", "task",  "queue",   "event",   "%d",     "%08x",
                                       "%s",      "0x%x",  "ok",     "not",   "found",   "invalid", "param",  "status"};
  constexpr std::uint32_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  while (at < end) {
    const int words = 2 + static_cast<int>(rng.Below(6));
    for (int w = 0; w < words && at < end; ++w) {
      const char* word = kWords[rng.Below(kCount)];
      for (const char* c = word; *c && at < end; ++c) out[at++] = static_cast<std::uint8_t>(*c);
      // Words inside a string are space-separated; the last is followed by newline one time in
      // three and by a colon otherwise.
      if (at < end) out[at++] = w + 1 < words ? ' ' : (rng.Below(3) == 0 ? '\n' : ':');
    }
    while (at < end && at % 4 != 0) out[at++] = 0;  // strings aligned to words
    // Always one more NUL after the padding, so each string ends with at least one NUL even when
    // it already ended on a word boundary.
    if (at < end) out[at++] = 0;
  }
}

// Pointer tables: ascending addresses with small steps.
void FillPointers(std::vector<std::uint8_t>& out, std::size_t at, std::size_t end, Rng& rng) {
  // The base lies between 0x80000000 and 0x80FFFF00; each following word adds 4 to 256, so the
  // table ascends strictly.
  std::uint32_t address = 0x80000000u + (rng.Below(0x10000) << 8);
  for (at -= at % 4; at < end; at += 4) {
    address += 4 * (1 + rng.Below(64));
    PutLe32(out, at, end, address);
  }
}

}  // namespace

// The vector starts as 0xFF, so regions picked as erased need no writing. Determinism depends on
// drawing from rng in this exact order.
std::vector<std::uint8_t> FirmwareLikeBytes(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> out(size, 0xFF);
  Rng rng(seed);
  // The code style is per image, as each build of a firmware has its own mix.
  const CodeStyle style = MakeCodeStyle(rng);

  std::size_t at = 0;
  while (at < size) {
    // Region sizes in words, 1 KiB to 64 KiB, aligned to 4 bytes.
    std::size_t length = (256 + rng.Below(16384 - 256)) * 4;
    // Region lengths are 256 to 16383 words; the last region is clipped to `size`.
    const std::size_t end = std::min(size, at + length);
    // Out of 100: 62 code, 10 strings, 8 pointer tables, 6 zero runs, 14 erased.
    const std::uint32_t kind = rng.Below(100);
    if (kind < 62) {
      FillCode(out, at, end, rng, style);
    } else if (kind < 72) {
      FillStrings(out, at, end, rng);
    } else if (kind < 80) {
      FillPointers(out, at, end, rng);
    } else if (kind < 86) {
      std::fill(out.begin() + at, out.begin() + end, 0x00);  // zero-initialised data
    } else {
      // erased flash: already 0xFF
    }
    at = end;
  }
  return out;
}

FirmwareBuilder& FirmwareBuilder::Add(FirmwareChunk chunk) {
  m_chunks.push_back(std::move(chunk));
  return *this;
}

FirmwareBuilder& FirmwareBuilder::AddBootLoader(std::size_t dataSize, std::uint32_t id, std::uint64_t seed) {
  FirmwareChunk chunk;
  chunk.id = id;
  chunk.name = "bootloader";
  chunk.data = FirmwareLikeBytes(dataSize, seed);
  return Add(std::move(chunk));
}

FirmwareBuilder& FirmwareBuilder::AddImage(std::uint8_t tag, std::size_t dataSize, std::uint64_t seed) {
  FirmwareChunk chunk;
  // Tag in the top byte, 0xFF - tag in the next and tag again in the low byte: tag 2 gives
  // 0x02FD0002, whose first two bytes add to 0xFF.
  chunk.id = (static_cast<std::uint32_t>(tag) << 24) | (static_cast<std::uint32_t>(0xFF - tag) << 16) | tag;
  char name[32];
  std::snprintf(name, sizeof name, "image%u", static_cast<unsigned>(tag));
  chunk.name = name;
  // Seed 0 means derive one from the tag, so images with different tags get different bytes.
  chunk.data = FirmwareLikeBytes(dataSize, seed != 0 ? seed : 100 + tag);
  return Add(std::move(chunk));
}

std::uint32_t FirmwareBuilder::ChunkSize(std::size_t index) const {
  // Header plus data, narrowed to 32 bits as the header field is 32 bits wide.
  return static_cast<std::uint32_t>(kChunkHeaderSize + m_chunks.at(index).data.size());
}

std::uint64_t FirmwareBuilder::ChunkOffset(std::size_t index) const {
  // Sums the sizes of the earlier chunks, so ChunkOffset(ChunkCount()) is the length of all chunks
  // together.
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < index; ++i) offset += ChunkSize(i);
  return offset;
}

std::vector<std::uint8_t> FirmwareBuilder::Build() const {
  std::vector<std::uint8_t> out;
  // Only reserves space; the trailer and truncation are applied after the loop.
  out.reserve(ChunkOffset(m_chunks.size()) + m_trailer.size());
  for (std::size_t i = 0; i < m_chunks.size(); ++i) {
    const FirmwareChunk& chunk = m_chunks[i];
    const std::uint32_t size = ChunkSize(i);
    std::uint8_t header[kChunkHeaderSize] = {};
    // At most 111 name bytes in the 112-byte area, so at least one zero byte follows the name.
    const std::size_t nameLength = std::min<std::size_t>(chunk.name.size(), 111);
    std::memcpy(header + 16, chunk.name.data(), nameLength);
    // The default covers everything after the checksum field: 112 header bytes plus all the data.
    const std::uint32_t covered = chunk.covered.value_or(size - 16);
    WriteBe32(header, chunk.id);
    WriteBe32(header + 4, covered);
    // The default next is this chunk's own size, i.e. the distance to the following header, and 0
    // in the last chunk.
    WriteBe32(header + 8, chunk.next.value_or(i + 1 == m_chunks.size() ? 0 : size));

    // The checksum covers the header's tail and then the data; a covered
    // length running past the chunk (a broken file) just covers less here.
    std::uint32_t crc = 0xFFFFFFFF;
    // The CRC runs over the header tail first, up to 112 bytes; a covered length below 112 covers
    // only part of the name area.
    const std::uint32_t inHeader = std::min<std::uint32_t>(covered, kChunkHeaderSize - 16);
    crc = CrcUpdate(crc, header + 16, inHeader);
    // The rest of covered comes from the data, but never more than the data holds, so an overlong
    // covered length yields the same CRC as the default.
    const std::size_t inData = std::min<std::size_t>(covered - inHeader, chunk.data.size());
    crc = CrcUpdate(crc, chunk.data.data(), inData);
    // The checksum field at offset 12 sits before the covered range starting at 16, so writing it
    // after the CRC changes nothing the CRC saw.
    WriteBe32(header + 12, chunk.checksum.value_or(crc));

    out.insert(out.end(), header, header + kChunkHeaderSize);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  }
  out.insert(out.end(), m_trailer.begin(), m_trailer.end());
  // Truncation applies after the trailer is appended and only ever shortens the file.
  if (m_truncate && *m_truncate < out.size()) out.resize(*m_truncate);
  return out;
}

FirmwareBuilder StandardFirmware(std::size_t totalSize, std::size_t bootSize, int images, std::uint64_t seed,
                                 std::uint32_t bootId) {
  // Clamping images to totalSize/128 - 1 keeps totalSize - images*128 at least 128, so the
  // bootSize clamp below always has a valid range; the cap of 254 keeps the tags 1..images within
  // a byte.
  totalSize = std::max<std::size_t>(totalSize, 4096);
  images = std::clamp<int>(images, 1, static_cast<int>(std::min<std::size_t>(totalSize / kChunkHeaderSize - 1, 254)));
  bootSize = std::clamp<std::size_t>(bootSize, kChunkHeaderSize, totalSize - images * kChunkHeaderSize);
  FirmwareBuilder fw;
  fw.AddBootLoader(bootSize - kChunkHeaderSize, bootId, seed * 1000 + 7);
  std::size_t rest = totalSize - bootSize;
  for (int i = 0; i < images; ++i) {
    // Earlier images get half of what remains (kernel, root file system, ...);
    // the last takes the rest.
    const std::size_t later = (images - i - 1) * kChunkHeaderSize;  // the least the later images need
    std::size_t share = rest;
    // Half of what is left, rounded down to a multiple of 4, at least one header, and never so
    // much that later images get less than a header each. With 1 MiB and a 64 KiB boot loader,
    // 983040 bytes remain: the images get 491520, 245760 and 245760.
    if (i + 1 < images)
      share = std::min(std::max<std::size_t>(rest / 2 & ~std::size_t{3}, kChunkHeaderSize), rest - later);
    // Image seeds are distinct from the boot loader's seed * 1000 + 7 for every i.
    fw.AddImage(static_cast<std::uint8_t>(i + 1), share - kChunkHeaderSize, seed * 1000 + 100 + i);
    rest -= share;
  }
  return fw;
}

void ApplyDefect(FirmwareBuilder& fw, FirmwareDefect defect, std::size_t chunk) {
  // Needs at least one chunk; a chunk index past the end is pulled back to the last chunk.
  const std::size_t last = fw.ChunkCount() - 1;
  chunk = std::min(chunk, last);
  switch (defect) {
    case FirmwareDefect::kShorterThanHeader:
      // 127 bytes, one short of a single header.
      fw.TruncateTo(kChunkHeaderSize - 1);
      break;
    case FirmwareDefect::kTruncatedHeader:
      // Cuts the file one byte before the end of the chosen header; index 0 is raised to 1.
      fw.TruncateTo(fw.ChunkOffset(std::max<std::size_t>(chunk, 1)) + kChunkHeaderSize - 1);
      break;
    case FirmwareDefect::kTruncatedData:
      // The file loses its final byte, which is covered data of the last chunk.
      fw.TruncateTo(fw.ChunkOffset(last) + fw.ChunkSize(last) - 1);
      break;
    // A next equal to the chunk's size points exactly at the end of the file, where no header
    // follows.
    case FirmwareDefect::kNoLastChunk:
      // The last chunk claims a successor that is not there.
      fw.Chunk(last).next = fw.ChunkSize(last);
      break;
    case FirmwareDefect::kNextPastEnd:
      // The value exceeds the whole file length by 4096, so it points past the end whether it is
      // counted from the file start or from the chunk.
      fw.Chunk(chunk).next = static_cast<std::uint32_t>(fw.ChunkOffset(last) + fw.ChunkSize(last) + 4096);
      break;
    case FirmwareDefect::kBadIdPair: {
      // 0x04 0xFC: the second byte is one above the complement.
      FirmwareChunk& target = fw.Chunk(std::max<std::size_t>(chunk, 1));
      // Keeps the low half of the id and replaces only the pair bytes.
      target.id = 0x04FC0000u | (target.id & 0xFFFF);
      break;
    }
    case FirmwareDefect::kCoveredTooLong:
      // One more than the default size - 16, so covered reaches one byte past the chunk while
      // Build's CRC stays the same as for the default.
      fw.Chunk(chunk).covered = fw.ChunkSize(chunk) - 15;
      break;
    case FirmwareDefect::kBadChecksum: {
      // Builds a copy with the computed checksum to read the true CRC, then stores it with bit 8
      // flipped.
      FirmwareBuilder good = fw;
      good.Chunk(chunk).checksum.reset();
      const std::vector<std::uint8_t> bytes = good.Build();
      const std::size_t at = good.ChunkOffset(chunk) + 12;
      const std::uint32_t crc = ReadBe32(&bytes[at]);
      fw.Chunk(chunk).checksum = crc ^ 0x00000100u;
      break;
    }
    case FirmwareDefect::kCorruptData: {
      FirmwareChunk& target = fw.Chunk(chunk);
      if (target.data.empty()) {
        target.data.push_back(0);  // give the checksum something to miss
        break;
      }
      // Keep the checksum of the good data, then flip a byte in the middle.
      FirmwareBuilder good = fw;
      // The copy is built before the byte flip, so the stored checksum matches the unflipped data.
      const std::vector<std::uint8_t> bytes = good.Build();
      const std::size_t at = good.ChunkOffset(chunk) + 12;
      target.checksum = ReadBe32(&bytes[at]);
      target.data[target.data.size() / 2] ^= 0x20;
      break;
    }
    case FirmwareDefect::kNoBootLoader:
      // 0x09 + 0xF6 is 0xFF, a valid pair, so the file differs from a good one only in lacking a
      // boot-loader id.
      fw.Chunk(0).id = 0x09F60009u;
      break;
  }
}

// Returns "?" for a value outside the enumerators.
const char* DefectName(FirmwareDefect defect) {
  switch (defect) {
    case FirmwareDefect::kShorterThanHeader:
      return "ShorterThanHeader";
    case FirmwareDefect::kTruncatedHeader:
      return "TruncatedHeader";
    case FirmwareDefect::kTruncatedData:
      return "TruncatedData";
    case FirmwareDefect::kNoLastChunk:
      return "NoLastChunk";
    case FirmwareDefect::kNextPastEnd:
      return "NextPastEnd";
    case FirmwareDefect::kBadIdPair:
      return "BadIdPair";
    case FirmwareDefect::kCoveredTooLong:
      return "CoveredTooLong";
    case FirmwareDefect::kBadChecksum:
      return "BadChecksum";
    case FirmwareDefect::kCorruptData:
      return "CorruptData";
    case FirmwareDefect::kNoBootLoader:
      return "NoBootLoader";
  }
  return "?";
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose is checked too, since a buffered write can fail only when it is flushed; an empty
  // vector still creates or empties the file.
  return std::fclose(file) == 0 && written;
}

}  // namespace stbtest
