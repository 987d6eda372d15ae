// The compressed image must be what the box's LZMA-alone decoder expects.
// Two decoders we did not write (lzma_alone and xz) check every stream.
#include "operations/compression.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol_state.h"
#include "session/shared_state.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/run_pieces.h"
#include "support/run_program.h"

using namespace stbflash;

namespace {

// The LZMA1 options of the box's stream (lc 0, lp 2, pb 2, the capped
// dictionary, the real size in the header), built here apart from the
// encoder, to decode its stream or to encode a reference in one call.
lzma_options_lzma StreamOptions(std::uint64_t size) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6)) ADD_FAILURE() << "no LZMA preset 6";
  options.dict_size = kLzmaDictionarySize;
  options.lc = 0;
  options.lp = 2;
  options.pb = 2;
  options.ext_flags = 0;
  lzma_set_ext_size(options, size);
  return options;
}

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes `stream` with both external decoders; each must succeed and give
// `expected`.
void ExpectDecodesTo(const std::uint8_t* stream, std::size_t length, const Bytes& expected) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(stbtest::WriteBytes(dir / "image.lzma", Bytes(stream, stream + length)));

  ASSERT_EQ(stbtest::RunProgram({"lzma_alone", "d", dir / "image.lzma", dir / "by_lzma_alone"}, dir / "log"), 0);
  const Bytes first = ReadAll(dir / "by_lzma_alone");
  EXPECT_EQ(first.size(), expected.size());
  EXPECT_TRUE(first == expected) << "lzma_alone decoded different bytes";

  ASSERT_EQ(stbtest::RunProgram({"xz", "--format=lzma", "-d", "-c", dir / "image.lzma"}, dir / "by_xz"), 0);
  const Bytes second = ReadAll(dir / "by_xz");
  EXPECT_EQ(second.size(), expected.size());
  EXPECT_TRUE(second == expected) << "xz decoded different bytes";
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const auto& part : pieces) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ImageCase {
  const char* name;
  Bytes image;
};

std::vector<ImageCase> CompressibleImages() {
  const Bytes head = stbtest::FirmwareLikeBytes(512 * 1024, 5);
  return {
      {"FirmwareFile", stbtest::StandardFirmware(1 << 20).Build()},
      {"OddLengthText", Bytes(4099, 'a')},
      {"AllErased", Bytes(2 << 20, 0xFF)},
      // The same 512 KiB again 8.5 MiB later: an encoder whose dictionary
      // were larger than the 8 MiB the header announces would refer back to
      // it, and the decoders (which size their window from the header) fail.
      {"RepeatBeyondDictionary", Concat({head, Bytes(8 << 20, 0xFF), head})},
  };
}

// The run's cancel poll, as the compression hook of its channel asks it.
CancelFn RunCancelPoll(const RunSession& session) {
  return [&session] { return session.IsCancelRequested(); };
}

// Through the transfer command's hook on a channel.
TEST(CompressImage, StreamDecodesByteExactWithIndependentDecoders) {
  stbtest::LinePieces pieces;
  InstallCompression(pieces.channel, RunCancelPoll(pieces.session));
  ASSERT_NE(pieces.channel.m_pfnCompressImage, nullptr);
  for (const ImageCase& c : CompressibleImages()) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.image;
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(pieces.channel.m_pfnCompressImage(buffer.data(), &size, buffer.size()), kSuccess);
    ASSERT_LT(size, c.image.size());
    ExpectDecodesTo(buffer.data(), size, c.image);
  }
}

// 6C | 00 00 80 00 | real size, 8 bytes LE; and no end marker: a strict
// decoder that is told the size and refuses a marker takes exactly the bytes
// after the header.
TEST(CompressImage, HeaderCarriesPropertiesDictionaryAndRealSizeWithoutEndMarker) {
  const Bytes image = stbtest::FirmwareLikeBytes(300000 + 3, 9);
  Bytes buffer = image;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  ASSERT_EQ(CompressImage(buffer.data(), &size, buffer.size(), nullptr), kSuccess);

  const Bytes header(buffer.begin(), buffer.begin() + 13);
  const Bytes expected = {0x6C, 0x00, 0x00, 0x80, 0x00, 0xE3, 0x93, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(header, expected);

  lzma_options_lzma options = StreamOptions(image.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream decoder = LZMA_STREAM_INIT;
  ASSERT_EQ(lzma_raw_decoder(&decoder, filters), LZMA_OK);
  Bytes decoded(image.size() + 16);
  decoder.next_in = buffer.data() + 13;
  decoder.avail_in = size - 13;
  decoder.next_out = decoded.data();
  decoder.avail_out = decoded.size();
  EXPECT_EQ(lzma_code(&decoder, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(decoder.total_in, size - 13u);
  EXPECT_EQ(decoder.total_out, image.size());
  lzma_end(&decoder);
  decoded.resize(image.size());
  EXPECT_TRUE(decoded == image);
}

// Every refusal leaves image and size as they were, so the transfer can send
// the image plainly.
TEST(CompressImage, RefusalLeavesImageAndSizeUnchanged) {
  struct Case {
    const char* name;
    Bytes image;
    std::size_t extraCapacity;  // buffer bytes after the image, which must stay untouched
    bool capacityTooSmall;      // capacity one below the size
    ResultCode expected;
  };
  const Case cases[] = {
      {"Incompressible", RandomBytes(64 * 1024, 1), 4096, false, kGenericError},
      {"OneByte", Bytes{0x42}, 0, false, kGenericError},
      {"ShorterThanHeader", Bytes(12, 0), 0, false, kGenericError},
      {"Empty", Bytes{}, 0, false, kGenericError},
      {"SizeAboveCapacity", Bytes(4096, 0), 0, true, kEncoderFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.image;
    buffer.resize(c.image.size() + c.extraCapacity, 0xA5);
    std::uint32_t size = static_cast<std::uint32_t>(c.image.size());
    const std::size_t capacity = c.capacityTooSmall ? size - 1 : buffer.size();
    EXPECT_EQ(CompressImage(buffer.empty() ? nullptr : buffer.data(), &size, capacity, nullptr), c.expected);
    EXPECT_EQ(size, c.image.size());
    EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + c.image.size(), buffer.end(), [](std::uint8_t b) { return b == 0xA5; }));
  }
  // A real buffer with nothing in it is refused the same way.
  std::uint8_t one = 0x42;
  std::uint32_t size = 0;
  EXPECT_EQ(CompressImage(&one, &size, 1, nullptr), kGenericError);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(one, 0x42);
}

// A stream exactly as long as the limit is accepted; one byte less refuses.
TEST(EncodeLzmaAlone, LimitIsInclusive) {
  const Bytes image = RandomBytes(3000, 2);  // incompressible: stream a little longer than the image
  LzmaStream unlimited;
  ASSERT_EQ(EncodeLzmaAlone(image.data(), image.size(), 1 << 20, &unlimited), kSuccess);
  ASSERT_GT(unlimited.length, image.size());

  LzmaStream exact;
  ASSERT_EQ(EncodeLzmaAlone(image.data(), image.size(), unlimited.length, &exact), kSuccess);
  ASSERT_EQ(exact.length, unlimited.length);
  EXPECT_TRUE(std::equal(exact.bytes.get(), exact.bytes.get() + exact.length, unlimited.bytes.get()));

  LzmaStream tooShort;
  EXPECT_EQ(EncodeLzmaAlone(image.data(), image.size(), unlimited.length - 1, &tooShort), kGenericError);
  EXPECT_EQ(tooShort.length, 0u);
  EXPECT_EQ(tooShort.bytes, nullptr);

  ExpectDecodesTo(exact.bytes.get(), exact.length, image);
}

// The encoder is fed by blocks (to look at the cancel poll between them);
// the stream must be the one liblzma gives for the whole image in one call,
// with the same options.
TEST(EncodeLzmaAlone, BlockFedStreamEqualsOneCallEncoding) {
  const Bytes image = stbtest::FirmwareLikeBytes((3 << 20) + 12345, 11);
  LzmaStream ours;
  ASSERT_EQ(EncodeLzmaAlone(image.data(), image.size(), image.size(), &ours, [] { return 0; }), kSuccess);

  lzma_options_lzma options = StreamOptions(image.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes reference(image.size());
  std::size_t length = 0;
  ASSERT_EQ(
      lzma_raw_buffer_encode(filters, nullptr, image.data(), image.size(), reference.data(), &length, reference.size()),
      LZMA_OK);
  ASSERT_EQ(ours.length, 13 + length);
  EXPECT_TRUE(
      std::equal(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(length), ours.bytes.get() + 13))
      << "block-fed stream differs from the one-call encoding";
}

// A cancel requested while a large image compresses (Ctrl-C, or Cancel in the
// wizard) stops the encoder at its next look at the poll, not at the end of
// the image; the image stays as read, so nothing half-encoded goes out.
TEST(CompressImage, CancelDuringEncodingStopsAtTheNextBlock) {
  std::atomic<int> polls{0};
  std::atomic<int> cancel{0};
  const CancelFn countingPoll = [&] {
    polls.fetch_add(1);
    polls.notify_all();
    return cancel.load();
  };
  const Bytes image = stbtest::FirmwareLikeBytes(32 << 20, 3);
  Bytes buffer = image;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  std::atomic<ResultCode> result{-1};
  std::thread worker([&] { result = CompressImage(buffer.data(), &size, buffer.size(), countingPoll); });

  polls.wait(0);  // encoding has begun
  cancel.store(1);
  const int pollsAtCancel = polls.load();
  worker.join();

  EXPECT_EQ(result.load(), kUserCancel);
  // Stopped at the poll that followed the request (or at the one under way).
  EXPECT_LE(polls.load(), pollsAtCancel + 1);
  EXPECT_EQ(size, image.size());
  EXPECT_TRUE(buffer == image);
}

// The form the transfer command uses answers the run's cancel flag.
TEST(CompressImage, TransferHookStopsOnTheRunsCancelFlag) {
  stbtest::LinePieces pieces;
  InstallCompression(pieces.channel, RunCancelPoll(pieces.session));
  const Bytes image = stbtest::FirmwareLikeBytes(1 << 20, 4);
  Bytes buffer = image;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  pieces.session.m_bCancel = 1;
  EXPECT_EQ(pieces.channel.m_pfnCompressImage(buffer.data(), &size, buffer.size()), kUserCancel);
  EXPECT_EQ(size, image.size());
  EXPECT_TRUE(buffer == image);

  pieces.session.m_bCancel = 0;
  ASSERT_EQ(pieces.channel.m_pfnCompressImage(buffer.data(), &size, buffer.size()), kSuccess);
  EXPECT_LT(size, image.size());
}

}  // namespace
