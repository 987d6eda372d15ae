// The five commands that drive the box once its protocol program runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/result_codes.h"

using ProgressFn = void (*)(int percent);
// Returns 1 to stop.
using CancelFn = int (*)();

// Offers the image to the compressor before a transfer. Returns 0 after
// replacing the first *size bytes of `image` with the compressed stream and
// setting *size to its length (never above the old size); any other result
// leaves image and size unchanged. `capacity` is the buffer's size.
using CompressFn = ResultCode (*)(std::uint8_t* image, std::uint32_t* size, std::size_t capacity);
// Set by the operations layer at start-up; empty means never compress.
extern CompressFn g_pfnCompressImage;

// Chunk of data per transfer packet, and the dump buffer of the host.
constexpr std::uint32_t kTransferChunk = 1024;
constexpr std::uint32_t kDumpBufferSize = 8u * 1024 * 1024;

ResultCode AddressCommand(std::uint32_t address);
// `image` must have room for `capacity` bytes; it may be replaced by its
// compressed form.
ResultCode TransferCommand(std::uint8_t* image, std::uint32_t size, std::size_t capacity,
                           ProgressFn progress, CancelFn cancel);
ResultCode BurnCommand(std::uint32_t imageSize, ProgressFn progress);
// Writes at most `capacity` bytes to `dest`; *total receives the length the
// box announced.
ResultCode DumpCommand(std::uint8_t* dest, std::size_t capacity, std::uint32_t* total,
                       ProgressFn progress, CancelFn cancel, std::uint32_t first, std::uint32_t second);
ResultCode RebootCommand();
