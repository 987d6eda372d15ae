// Compression of a firmware image before it goes down the line.
//
// The box unpacks an LZMA-alone stream: a 13-byte header (properties byte,
// dictionary size as 4 bytes, uncompressed size as 8 bytes, both least
// significant byte first) followed by raw LZMA data without an end marker.
// We write it with lc 0, lp 2, pb 2 (properties byte 0x6C) and an 8 MiB
// dictionary, which the box has to allocate, so it is never larger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result_codes.h"
#include "protocol/protocol_state.h"
#include "protocol/transfer_commands.h"

namespace stbflash {

constexpr std::size_t kLzmaHeaderSize = 13;
constexpr std::uint8_t kLzmaProperties = 0x6C;  // (pb 2 * 5 + lp 2) * 9 + lc 0
constexpr std::uint32_t kLzmaDictionarySize = 8u * 1024 * 1024;

struct LzmaStream {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t length = 0;
};

// Encodes `size` bytes at `data` as an LZMA-alone stream into `out`.
// Results: 0; 1 when the stream would be longer than `limit` bytes (encoding
// stops there); 6 when `cancel` (if given) returned 1, which it is asked
// before every block of input; 41 when the encoder cannot run (no memory,
// refused options). On a non-zero result `out` is empty.
ResultCode EncodeLzmaAlone(const std::uint8_t* data, std::size_t size, std::size_t limit, LzmaStream* out,
                           CancelFn cancel = nullptr);

// Replaces image[0..*size) with its LZMA-alone stream and sets *size to the
// stream's length, which is never above the image's length (an equal length
// is accepted). Results: 0; 1 when the stream would be longer than the image
// (including an empty image); 6 when `cancel` returned 1 (it is asked about
// every 0.1 s of encoding; an 8 MiB image takes about 3 s); 41 when the
// encoder cannot run or *size is above `capacity`. On every non-zero result
// the image and *size are unchanged, so the caller can send the image as it
// is (a cancelled transfer then stops at its own next poll). Thread-safe.
ResultCode CompressImage(std::uint8_t* image, std::uint32_t* size, std::size_t capacity, CancelFn cancel);
// Points the channel's transfer hook (m_pfnCompressImage) at CompressImage,
// stopping when `cancel` says so; without it TransferCommand compresses
// nothing. (An upgrade's
// download sends the stream its prepared firmware made ahead of time with the
// same encoder, prepared_firmware.h.)
void InstallCompression(ProtocolChannel& channel, CancelFn cancel);

}  // namespace stbflash
