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

// Progress of a transfer, burn or dump in bytes: done of total (the share
// shown is done x 100 / total; a total of 0 is complete). Callbacks carry
// their own context; an empty one is not called.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Returns 1 to stop.
using CancelFn = std::function<int()>;

// Offers the image to the compressor before a transfer. Returns 0 after
// replacing the first *size bytes of `image` with the compressed stream and
// setting *size to its length (never above the old size); any other result
// leaves image and size unchanged. `capacity` is the buffer's size.
using CompressFn = ResultCode (*)(std::uint8_t* image, std::uint32_t* size, std::size_t capacity);

// Chunk of data per transfer packet, and the dump buffer of the host.
constexpr std::uint32_t kTransferChunk = 1024;
constexpr std::uint32_t kDumpBufferSize = 8u * 1024 * 1024;
// Total a dump assumes until the box announces the real one in packet 0.
constexpr std::uint32_t kDumpProvisionalTotal = 0x200000;
// The failure counter's ceiling: a transfer or dump that reaches it ends
// with 12. In practice a dead line is ended by the user's cancel first.
constexpr std::uint32_t kRetryCeiling = 0xFFFFFFFFu;

// Time limits of the commands and their dialogues, in ms. One set per run
// (protocol_state.h); tests shorten them to run faults and silent boxes
// quickly. Change them only while no command runs.
struct TransferLimits {
  std::uint32_t commandReplyMs = 5000;  // acknowledgement of address, transfer, dump, reboot
  std::uint32_t burnReplyMs = 50000;    // acknowledgement of "burn": the box may erase first
  std::uint32_t packetReplyMs = 5000;   // answer to each data or request packet
  std::uint32_t burnCycleMs = 10000;    // one wait for a burn report
  std::uint32_t burnConfirmMs = 5000;   // the confirmation after a quiet burn
  // A burning box reports progress ('B') or busy (status 2) as it goes. When
  // neither nor a final report has come for this long, the host asks the box
  // about the burn once more (a repeated "burn"). That answer is no final
  // report: a box gets the command's first answer again, status 0, whether it
  // burned or not. So the burn fails then, with the exchange's code when
  // nothing answers (27) and with kBurnNoFinalReport otherwise, unless the
  // box answers "still working" (status 2).
  std::uint32_t burnSilenceMs = 120000;
  // How long the host goes on waiting, counted from the box's first "still
  // working" answer to a repeated "burn", asking again at each silence limit.
  // An 8 MiB flash erased sector by sector and written word by word on a slow
  // part takes a few minutes; ten minutes leaves room for that while a box
  // stuck saying "still working" cannot hold the operator, who cannot cancel
  // a burn, for ever.
  std::uint32_t burnStillWorkingMs = 600000;
};
TransferLimits& Limits();

ResultCode AddressCommand(std::uint32_t address);
// `image` must have room for `capacity` bytes; it may be replaced by its
// compressed form. Results: 0, 6 (cancelled: before the "transfer" line
// when the cancel came during the compression, else the box is told with
// status 4, also when the cancel came while the line awaited its reply),
// 12, 40 (a packet could not be sent), an exchange code or a box code; 1,
// without a word to the box, when `size` exceeds `capacity` or the
// compressor breaks its promise and grows the image.
ResultCode TransferCommand(std::uint8_t* image, std::uint32_t size, std::size_t capacity, ProgressFn progress,
                           CancelFn cancel);
// The same for bytes that are ready for the line: `size` bytes at `data`,
// announced as "transfer -z IMAGESIZE SIZE" when `compressed` (an LZMA-alone
// stream that unpacks to `imageSize` bytes), else as "transfer SIZE". Same
// results, without the compressor's 1.
ResultCode TransferStream(const std::uint8_t* data, std::uint32_t size, std::uint32_t imageSize, bool compressed,
                          ProgressFn progress, CancelFn cancel);
// A burn whose wait ended without the box's final report ('F', 'E', status 3
// or status 1): "Time out when read data!".
constexpr ResultCode kBurnNoFinalReport = 8;

// Not cancellable once the box has accepted it. 0 only on the box's own
// final report of success ('F', status 3, or status 1 with value 0); one that
// came after five or more cycles without a report must also be confirmed by
// a repeated "burn". Results: 0, 8 (kBurnNoFinalReport), 13 (the box reported
// a burn error), an exchange code or a box code.
ResultCode BurnCommand(std::uint32_t imageSize, ProgressFn progress);
// Writes at most `capacity` bytes to `dest`; *total receives the length the
// box announced. A total above `capacity`, or a packet that would run past
// the total or the buffer, ends the dump with 14 before anything is written
// past either (the box is told to stop, as on a cancel). Results: 0, 1 (the
// box announced 0 bytes), 6, 12, 14, 40, 0x10006 (the box ended early), an
// exchange code or a box code (a refusal, status 1, with value 0 gives 10).
// 0 only when exactly the announced total came from the box.
ResultCode DumpCommand(std::uint8_t* dest, std::size_t capacity, std::uint32_t* total, ProgressFn progress,
                       CancelFn cancel, std::uint32_t first, std::uint32_t second);
ResultCode RebootCommand();
