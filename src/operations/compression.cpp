#include "operations/compression.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "protocol/protocol_state.h"
#include "protocol/transfer_commands.h"
#include "session/shared_state.h"

namespace stbflash {

namespace {

// Preset 6 (binary-tree match finder, nice length 64; its own dictionary is
// the 8 MiB the box allows). The line is the bottleneck: at 115200 bit/s,
// 8E1, acknowledged 1024-byte packets carry about 9,900 bytes/s, so every
// 10 KB saved is a second of the upgrade. On an 8 MiB firmware-like image
// preset 6 saves about 170 KB (17 s on the line) over preset 1 for about
// 1.5 s more encoding; the extreme variants save under 3 KB (0.3 s) for as
// much extra CPU, and presets 7-9 differ from 6 only by a dictionary we may
// not use.
constexpr std::uint32_t kLzmaPreset = 6;

// Input fed to the encoder between two looks at the cancel poll. Preset 6
// encodes a firmware-like image at about 4 MB/s here, so a cancel is seen
// within about 0.1 s (a 64 MiB image takes some 17 s in all).
constexpr std::size_t kEncodeBlock = 256 * 1024;

struct StreamGuard {
  lzma_stream* stream;
  ~StreamGuard() { lzma_end(stream); }
};

}  // namespace

ResultCode EncodeLzmaAlone(const std::uint8_t* data, std::size_t size, std::size_t limit, LzmaStream* out,
                           CancelFn cancel) {
  *out = LzmaStream{};
  if (limit < kLzmaHeaderSize) return kGenericError;
  if (limit == SIZE_MAX) return kEncoderFailed;

  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, kLzmaPreset)) return kEncoderFailed;
  options.dict_size = kLzmaDictionarySize;
  options.lc = 0;
  options.lp = 2;
  options.pb = 2;
  // LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM: no end marker, the header
  // carries the size. (The encoder itself ignores the size.)
  options.ext_flags = 0;
  lzma_set_ext_size(options, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  // One byte beyond the limit tells "fits exactly" from "does not fit"
  // without depending on how the encoder reports a full output buffer.
  std::unique_ptr<std::uint8_t[]> stream(new (std::nothrow) std::uint8_t[limit + 1]);
  if (!stream) return kEncoderFailed;

  lzma_stream encoder = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&encoder, filters) != LZMA_OK) return kEncoderFailed;
  StreamGuard guard{&encoder};

  encoder.next_out = stream.get() + kLzmaHeaderSize;
  encoder.avail_out = limit + 1 - kLzmaHeaderSize;
  // The image goes in by blocks so that a cancel is seen between them. The
  // encoder keeps its own look-ahead across calls, so the stream is the same
  // as from one call with the whole image.
  std::size_t fed = 0;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK && encoder.avail_out > 0) {
    if (cancel && cancel() == 1) return kUserCancel;
    const std::size_t block = std::min(size - fed, kEncodeBlock);
    encoder.next_in = data + fed;
    encoder.avail_in = block;
    const bool last = fed + block == size;
    do {
      ret = lzma_code(&encoder, last ? LZMA_FINISH : LZMA_RUN);
    } while (ret == LZMA_OK && encoder.avail_out > 0 && (last || encoder.avail_in > 0));
    fed += block - encoder.avail_in;
  }
  if (ret == LZMA_OK || ret == LZMA_BUF_ERROR) return kGenericError;  // ran past the limit
  if (ret != LZMA_STREAM_END) return kEncoderFailed;
  const std::size_t length = kLzmaHeaderSize + static_cast<std::size_t>(encoder.total_out);
  if (length > limit) return kGenericError;

  stream[0] = kLzmaProperties;
  WriteLe32(stream.get() + 1, kLzmaDictionarySize);
  WriteLe64(stream.get() + 5, size);
  out->bytes = std::move(stream);
  out->length = length;
  return kSuccess;
}

ResultCode CompressImage(std::uint8_t* image, std::uint32_t* size, std::size_t capacity, CancelFn cancel) {
  if (image == nullptr && *size != 0) return kEncoderFailed;
  if (*size > capacity) return kEncoderFailed;
  LzmaStream stream;
  const ResultCode result = EncodeLzmaAlone(image, *size, *size, &stream, cancel);
  if (result != kSuccess) return result;
  std::memcpy(image, stream.bytes.get(), stream.length);
  *size = static_cast<std::uint32_t>(stream.length);
  return kSuccess;
}

void InstallCompression(ProtocolChannel& channel, CancelFn cancel) {
  channel.m_pfnCompressImage = [cancel = std::move(cancel)](std::uint8_t* image, std::uint32_t* size,
                                                            std::size_t capacity) {
    return CompressImage(image, size, capacity, cancel);
  };
}

}  // namespace stbflash
