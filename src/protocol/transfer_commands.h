// The five commands that drive the box once its protocol program runs.
//
// address / transfer / burn / dump / reboot: each opens with a command
// exchange (command_exchange.h) and the three that move data go on with a
// packet dialogue stamped with that command's number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/result_codes.h"
#include "protocol/protocol_state.h"

namespace stbflash {

// Chunk of data per transfer packet, and the dump buffer of the host.
constexpr std::uint32_t kTransferChunk = 1024;
constexpr std::uint32_t kDumpBufferSize = 8u * 1024 * 1024;
// Total a dump assumes until the box announces the real one in packet 0.
constexpr std::uint32_t kDumpProvisionalTotal = 0x200000;
// The failure counter's ceiling: a transfer or dump that reaches it ends
// with 12. In practice a dead line is ended by the user's cancel first.
constexpr std::uint32_t kRetryCeiling = 0xFFFFFFFFu;

ResultCode AddressCommand(ProtocolChannel& channel, std::uint32_t address);
// `image` must have room for `capacity` bytes; it may be replaced by its
// compressed form. Results: 0, 6 (cancelled: before the "transfer" line
// when the cancel came during the compression, else the box is told with
// status 4, also when the cancel came while the line awaited its reply),
// 12, 40 (a packet could not be sent), an exchange code or a box code; 1,
// without a word to the box, when `size` exceeds `capacity` or the
// compressor breaks its promise and grows the image.
ResultCode TransferCommand(ProtocolChannel& channel, std::uint8_t* image, std::uint32_t size, std::size_t capacity,
                           ProgressFn progress, CancelFn cancel);
// The same for bytes that are ready for the line: `size` bytes at `data`,
// announced as "transfer -z IMAGESIZE SIZE" when `compressed` (an LZMA-alone
// stream that unpacks to `imageSize` bytes), else as "transfer SIZE". Same
// results, without the compressor's 1.
ResultCode TransferStream(ProtocolChannel& channel, const std::uint8_t* data, std::uint32_t size,
                          std::uint32_t imageSize, bool compressed, ProgressFn progress, CancelFn cancel);
// A burn whose wait ended without the box's final report ('F', 'E', status 3
// or status 1): "Time out when read data!".
constexpr ResultCode kBurnNoFinalReport = 8;

// Not cancellable once the box has accepted it. 0 only on the box's own
// final report of success ('F', status 3, or status 1 with value 0); one that
// came after five or more cycles without a report must also be confirmed by
// a repeated "burn". Results: 0, 8 (kBurnNoFinalReport), 13 (the box reported
// a burn error), an exchange code or a box code.
ResultCode BurnCommand(ProtocolChannel& channel, std::uint32_t imageSize, ProgressFn progress);
// Writes at most `capacity` bytes to `dest`; *total receives the length the
// box announced. A total above `capacity`, or a packet that would run past
// the total or the buffer, ends the dump with 14 before anything is written
// past either (the box is told to stop, as on a cancel). Results: 0, 1 (the
// box announced 0 bytes), 6, 12, 14, 40, 0x10006 (the box ended early), an
// exchange code or a box code (a refusal, status 1, with value 0 gives 10).
// 0 only when exactly the announced total came from the box.
ResultCode DumpCommand(ProtocolChannel& channel, std::uint8_t* dest, std::size_t capacity, std::uint32_t* total,
                       ProgressFn progress, CancelFn cancel, std::uint32_t first, std::uint32_t second);
ResultCode RebootCommand(ProtocolChannel& channel);

}  // namespace stbflash
