// The firmware check accepts a file only when its whole chunk chain is good
// and holds the chunk asked for.
#include "operations/firmware_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "operations/firmware_listing.h"
#include "protocol/crc.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/run_program.h"

using namespace stbflash;

namespace {

using Bytes = std::vector<std::uint8_t>;
using stbtest::FirmwareBuilder;
using stbtest::FirmwareDefect;

void PutBe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Runs the check on the bytes both as a file and from memory; the two must
// agree. Returns the result, the size in *size.
int Check(const Bytes& bytes, std::uint32_t wanted, std::uint32_t* size) {
  stbtest::PrivateDir dir;
  EXPECT_TRUE(dir.ok());
  EXPECT_TRUE(stbtest::WriteBytes(dir / "fw.bin", bytes));
  std::uint32_t memorySize = 0xDEADBEEF;
  const int fromMemory = FindMemoryChunk(bytes.data(), bytes.size(), wanted, &memorySize);
  *size = 0xDEADBEEF;
  const int fromFile = FindFileChunk(dir / "fw.bin", wanted, size);
  EXPECT_EQ(fromFile, fromMemory);
  if (fromFile) {
    EXPECT_EQ(*size, memorySize);
  }
  return fromFile;
}

FirmwareBuilder Standard() { return stbtest::StandardFirmware(200 * 1024, 16 * 1024, 3, 4); }

struct GoodCase {
  const char* name;
  FirmwareBuilder fw;
  std::uint32_t wanted;
  std::uint32_t expectedSize;
};

std::vector<GoodCase> GoodFiles() {
  std::vector<GoodCase> cases;
  cases.push_back({"Standard", Standard(), kBootChunkId, 16 * 1024});

  // A lone boot-loader chunk is its own last chunk: size 0.
  FirmwareBuilder single;
  single.AddBootLoader(5000);
  cases.push_back({"SingleBootChunk", single, kBootChunkId, 0});

  // Chunks whose checksum field says "no checksum" are not tested, nor is a
  // 0x23010010 chunk whatever its field holds.
  FirmwareBuilder unchecked = Standard();
  unchecked.Chunk(1).checksum = stbtest::kNoChecksumNcrc;
  unchecked.Chunk(1).data[10] ^= 1;
  unchecked.Chunk(3).checksum = stbtest::kNoChecksumAt;
  unchecked.Chunk(3).data[20] ^= 1;
  cases.push_back({"NoChecksumMarkers", unchecked, kBootChunkId, 16 * 1024});
  FirmwareBuilder alt = stbtest::StandardFirmware(100 * 1024, 8192, 2, 5, stbtest::kAltBootChunkId);
  alt.Chunk(0).checksum = 0x12345678;
  cases.push_back({"AltBootChunkUnchecked", alt, kAltBootChunkId, 8192});

  // 0x04 0xFB adds up to 0xFF.
  FirmwareBuilder pair = Standard();
  pair.Chunk(2).id = 0x04FB1234;
  cases.push_back({"IdPair04FB", pair, kBootChunkId, 16 * 1024});

  // Bytes after the last chunk are not part of the chain.
  FirmwareBuilder trailer = Standard();
  trailer.AppendTrailer(Bytes(777, 0x5A));
  cases.push_back({"TrailingBytes", trailer, kBootChunkId, 16 * 1024});

  // Asked for an image id that occurs twice, the later chunk's size wins.
  FirmwareBuilder twice;
  twice.AddBootLoader(1000).AddImage(0x07, 3000).AddImage(0x07, 5000).AddImage(0x08, 100);
  cases.push_back({"LaterChunkReplacesSize", twice, twice.Chunk(2).id, 5128});
  return cases;
}

TEST(FindFileChunk, AcceptsGoodFiles) {
  for (const GoodCase& c : GoodFiles()) {
    SCOPED_TRACE(c.name);
    std::uint32_t size = 0;
    EXPECT_EQ(Check(c.fw.Build(), c.wanted, &size), 1);
    EXPECT_EQ(size, c.expectedSize);
  }
}

// A next offset of 1..15 wraps the covered-length test and the walk goes
// on inside the chunk: here chunk 0 (0x23010010, next 12) overlaps chunk 1,
// whose header starts at its checksum field.
TEST(FindFileChunk, NextOffsetBelowSixteenPassesTheCoveredTest) {
  Bytes bytes(12 + 128, 0);
  PutBe32(bytes, 0, kAltBootChunkId);
  PutBe32(bytes, 4, 0x7FFFFFFF);   // covered: far beyond the chunk, allowed by the wrap
  PutBe32(bytes, 8, 12);           // next
  PutBe32(bytes, 12, 0x01FE0000);  // chunk 1's id
  PutBe32(bytes, 16, 100);         // chunk 1 covers 100 bytes from 28
  PutBe32(bytes, 20, 0);           // chunk 1 is the last
  PutBe32(bytes, 24, Crc32Mpeg2(bytes.data() + 28, 100));
  std::uint32_t size = 0;
  EXPECT_EQ(Check(bytes, kAltBootChunkId, &size), 1);
  EXPECT_EQ(size, 12u);
}

// Every defect class refuses the file, wherever in the chain it sits.
TEST(FindFileChunk, RefusesDefectiveFiles) {
  struct Case {
    FirmwareDefect defect;
    std::size_t chunk;
  };
  const Case cases[] = {
      {FirmwareDefect::kShorterThanHeader, 0}, {FirmwareDefect::kTruncatedHeader, 1},
      {FirmwareDefect::kTruncatedHeader, 3},   {FirmwareDefect::kTruncatedData, 3},
      {FirmwareDefect::kNoLastChunk, 3},       {FirmwareDefect::kNextPastEnd, 0},
      {FirmwareDefect::kNextPastEnd, 2},       {FirmwareDefect::kBadIdPair, 1},
      {FirmwareDefect::kBadIdPair, 3},         {FirmwareDefect::kCoveredTooLong, 0},
      {FirmwareDefect::kCoveredTooLong, 2},    {FirmwareDefect::kCoveredTooLong, 3},
      {FirmwareDefect::kBadChecksum, 0},       {FirmwareDefect::kBadChecksum, 2},
      {FirmwareDefect::kBadChecksum, 3},       {FirmwareDefect::kCorruptData, 0},
      {FirmwareDefect::kCorruptData, 1},       {FirmwareDefect::kCorruptData, 3},
      {FirmwareDefect::kNoBootLoader, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(stbtest::DefectName(c.defect)) + " in chunk " + std::to_string(c.chunk));
    FirmwareBuilder fw = Standard();
    stbtest::ApplyDefect(fw, c.defect, c.chunk);
    std::uint32_t size = 0;
    EXPECT_EQ(Check(fw.Build(), kBootChunkId, &size), 0);
  }
  // The alternative boot-loader id only lifts the checksum test of its own
  // chunk: a bad checksum further on still refuses the file.
  FirmwareBuilder alt = stbtest::StandardFirmware(100 * 1024, 8192, 2, 5, stbtest::kAltBootChunkId);
  stbtest::ApplyDefect(alt, FirmwareDefect::kBadChecksum, 2);
  std::uint32_t size = 0;
  EXPECT_EQ(Check(alt.Build(), kAltBootChunkId, &size), 0);
}

TEST(FindFileChunk, RefusesWhatIsNotAFirmwareFile) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(stbtest::WriteBytes(dir / "empty.bin", {}));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // must not hang waiting for a writer
  const std::string names[] = {"", dir / "missing.bin", dir.path(), dir / "empty.bin", dir / "fifo"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::uint32_t size = 0;
    EXPECT_EQ(FindFileChunk(name, kBootChunkId, &size), 0);
    EXPECT_EQ(FindBootChunk(name, &size), 0);
  }
}

TEST(FindBootChunk, TriesTheAlternativeIdSecond) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  std::uint32_t size = 0;
  ASSERT_TRUE(stbtest::WriteBytes(dir / "main.bin", Standard().Build()));
  EXPECT_EQ(FindBootChunk(dir / "main.bin", &size), 1);
  EXPECT_EQ(size, 16u * 1024);
  ASSERT_TRUE(
      stbtest::WriteBytes(dir / "alt.bin", stbtest::StandardFirmware(64 * 1024, 4096, 2, 3, kAltBootChunkId).Build()));
  EXPECT_EQ(FindBootChunk(dir / "alt.bin", &size), 1);
  EXPECT_EQ(size, 4096u);
}

// Reads go header by header and then in pieces of at most 1024 bytes, each
// covered byte once.
TEST(FindChunk, ReadsCoveredBytesOnceInBoundedPieces) {
  class Recorder : public ChunkSource {
   public:
    explicit Recorder(Bytes bytes) : m_bytes(std::move(bytes)) {}
    std::uint64_t Length() const override { return m_bytes.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* dest, std::size_t count) override {
      largest = std::max(largest, count);
      total += count;
      const std::size_t n = offset < m_bytes.size() ? std::min<std::size_t>(count, m_bytes.size() - offset) : 0;
      std::copy_n(m_bytes.begin() + offset, n, static_cast<std::uint8_t*>(dest));
      return n;
    }
    std::size_t largest = 0;
    std::uint64_t total = 0;

   private:
    Bytes m_bytes;
  };
  const FirmwareBuilder fw = Standard();
  Recorder source(fw.Build());
  std::uint32_t size = 0;
  ASSERT_EQ(FindChunk(source, kBootChunkId, &size), 1);
  EXPECT_LE(source.largest, 1024u);
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < fw.ChunkCount(); ++i) expected += 128 + (fw.ChunkSize(i) - 16);
  EXPECT_EQ(source.total, expected);
}

// A chain that crosses 4 GiB: 32-bit offsets would wrap back into the file's
// head. The source is sparse (zeros between head and tail), and the big
// chunk carries no checksum.
TEST(FindChunk, FollowsChainBeyondFourGiB) {
  class Sparse : public ChunkSource {
   public:
    Sparse(Bytes head, Bytes tail, std::uint64_t tailAt)
        : m_head(std::move(head)), m_tail(std::move(tail)), m_tailAt(tailAt) {}
    std::uint64_t Length() const override { return m_tailAt + m_tail.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* dest, std::size_t count) override {
      auto* out = static_cast<std::uint8_t*>(dest);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        out[i] = at < m_head.size() ? m_head[at] : at >= m_tailAt && at < Length() ? m_tail[at - m_tailAt] : 0;
      }
      return offset + count <= Length() ? count : 0;
    }

   private:
    Bytes m_head, m_tail;
    std::uint64_t m_tailAt;
  };
  FirmwareBuilder head;
  head.AddBootLoader(1000).AddImage(0x01, 100);
  head.Chunk(1).next = 0xFFFFFF00;  // chunk 2 starts at 1128 + 0xFFFFFF00, past 4 GiB
  head.Chunk(1).checksum = stbtest::kNoChecksumNcrc;
  FirmwareBuilder tail;
  tail.AddBootLoader(2000, 0x02FD0002).AddImage(0x03, 3000);
  const std::uint64_t tailAt = 1128 + std::uint64_t{0xFFFFFF00};

  Sparse source(head.Build(), tail.Build(), tailAt);
  std::uint32_t size = 0;
  EXPECT_EQ(FindChunk(source, 0x02FD0002, &size), 1);
  EXPECT_EQ(size, tail.ChunkSize(0));
  EXPECT_EQ(FindChunk(source, kBootChunkId, &size), 1);
  EXPECT_EQ(size, 1128u);
}

// The image goes to the box in one "transfer %d": a file longer than that
// number can hold is refused, however good its chain (sparse files).
TEST(FindFileChunk, RefusesAFileTooLongToSend) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  for (const std::uint64_t length : {kMaxFirmwareLength, kMaxFirmwareLength + 1}) {
    FirmwareBuilder fw;
    fw.AddBootLoader(1000).AddImage(0x01, 100);
    fw.Chunk(1).next = 0;
    const std::string path = dir / "big.bin";
    ASSERT_TRUE(stbtest::WriteBytes(path, fw.Build()));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
    std::uint32_t size = 0;
    EXPECT_EQ(FindBootChunk(path, &size), length <= kMaxFirmwareLength ? 1 : 0) << length;
  }
}

#ifdef MKFIRMWARE_PATH
// The tool writes what the builder builds: files the check accepts, with
// the boot-loader size asked for, and refused ones on request.
TEST(Mkfirmware, WritesFilesTheCheckJudges) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  std::uint32_t size = 0;
  ASSERT_EQ(stbtest::RunProgram({MKFIRMWARE_PATH, "--size", "300K", "--boot", "8K", dir / "good.bin"}, dir / "log"), 0);
  EXPECT_EQ(FindBootChunk(dir / "good.bin", &size), 1);
  EXPECT_EQ(size, 8192u);
  ASSERT_EQ(stbtest::RunProgram({MKFIRMWARE_PATH, "--alt-boot", dir / "alt.bin"}, dir / "log"), 0);
  EXPECT_EQ(FindFileChunk(dir / "alt.bin", kAltBootChunkId, &size), 1);
  ASSERT_EQ(stbtest::RunProgram({MKFIRMWARE_PATH, "--defect", "BadChecksum", "--defect-chunk", "3", dir / "bad.bin"},
                                dir / "log"),
            0);
  EXPECT_EQ(FindBootChunk(dir / "bad.bin", &size), 0);
  EXPECT_NE(stbtest::RunProgram({MKFIRMWARE_PATH, "--defect", "NoSuchDefect", dir / "x.bin"}, dir / "log"), 0);
}
#endif

// The reason given for a refused file names the chunk and its offset where
// the chain breaks, or what else is wrong with the file.
TEST(WrongFileReason, SaysWhereAndWhyTheChainBreaks) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    FirmwareDefect defect;
    std::size_t chunk;
    std::string expected;  // the whole reason, or its start when it ends in "..."
  };
  const FirmwareBuilder standard = Standard();
  const std::string third = "chunk 3 at 0x" + [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(standard.ChunkOffset(2)));
    return std::string(hex);
  }() + ": ";
  const std::vector<Case> cases = {
      {"checksum", FirmwareDefect::kBadChecksum, 2, third + "checksum does not match"},
      {"id pair", FirmwareDefect::kBadIdPair, 2, third + "the two leading bytes of the id do not add up to 0xFF"},
      {"covered", FirmwareDefect::kCoveredTooLong, 2, third + "covered length ..."},
      {"no boot loader", FirmwareDefect::kNoBootLoader, 0, "no boot-loader chunk (0xE3000010 or 0x23010010)"},
      {"short", FirmwareDefect::kShorterThanHeader, 0, "the file is shorter than one chunk header (..."},
      {"no last chunk", FirmwareDefect::kNoLastChunk, 0, "chunk 5 at ...no whole header before the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareBuilder fw = Standard();
    stbtest::ApplyDefect(fw, c.defect, c.chunk);
    ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", fw.Build()));
    const std::string reason = WrongFileReason(dir / "fw.bin");
    const std::size_t dots = c.expected.find("...");
    if (dots == std::string::npos) {
      EXPECT_EQ(reason, c.expected);
    } else {
      EXPECT_EQ(reason.substr(0, dots), c.expected.substr(0, dots));
      EXPECT_NE(reason.find(c.expected.substr(dots + 3)), std::string::npos) << reason;
    }
  }

  ASSERT_TRUE(stbtest::WriteBytes(dir / "good.bin", Standard().Build()));
  EXPECT_EQ(WrongFileReason(dir / "good.bin"), "");
  EXPECT_EQ(WrongFileReason(dir / "missing.bin"), "No such file or directory");
  EXPECT_EQ(WrongFileReason(dir.path()), "not a regular file");
}

// The listing stops after kMaxListedChunks chunks; the reason for a refusal
// does not, so a break further down is still found and named.
TEST(WrongFileReason, FindsABreakBeyondTheListedChunks) {
  FirmwareBuilder fw;
  fw.AddBootLoader(0);
  for (std::size_t i = 0; i < kMaxListedChunks + 10; ++i) fw.AddImage(0x01, 0);
  fw.Chunk(kMaxListedChunks + 5).checksum = 0x12345678;
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(stbtest::WriteBytes(dir / "long.bin", fw.Build()));

  ChainListing listing = ListChunkChain(dir / "long.bin");
  EXPECT_EQ(listing.chunks.size(), kMaxListedChunks);
  EXPECT_NE(listing.problem.find("listing stops here"), std::string::npos) << listing.problem;

  char expected[64];
  std::snprintf(expected, sizeof expected, "chunk %zu at 0x%08llX: checksum does not match", kMaxListedChunks + 6,
                static_cast<unsigned long long>(fw.ChunkOffset(kMaxListedChunks + 5)));
  EXPECT_EQ(WrongFileReason(dir / "long.bin"), expected);
}

}  // namespace
