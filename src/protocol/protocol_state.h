// A run's protocol channel: the line it speaks over, the command numbering,
// the time limits of the commands, the compressor a transfer offers its
// image to, and the sink of its diagnostic lines. Every protocol function
// works on the channel it is handed; a run owns one over its port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result_codes.h"
#include "link/serial_port.h"

namespace stbflash {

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
using CompressFn = std::function<ResultCode(std::uint8_t* image, std::uint32_t* size, std::size_t capacity)>;

// Time limits of the commands and their dialogues, in ms. One set per channel; tests shorten them to run faults and
// silent boxes quickly. Change them only while no command runs.
struct TransferLimits {
  std::uint32_t commandReplyMs = 5000;  // acknowledgement of address, transfer, dump, reboot
  std::uint32_t burnReplyMs = 50000;    // acknowledgement of "burn": the box may erase first
  std::uint32_t packetReplyMs = 5000;   // answer to each data or request packet
  std::uint32_t burnCycleMs = 10000;    // one wait for a burn report
  std::uint32_t burnConfirmMs = 5000;   // the confirmation after a quiet burn
  // A burning box reports progress ('B') or busy (status 2) as it goes. When
  // neither nor a final report has come for this long, the host asks the box
  // about the burn once more (a repeated "burn"). Status 0 there is no final
  // report: a box gets the command's first answer again whether it burned or
  // not. So the burn fails then, with the exchange's code when nothing
  // answers (27) and with kBurnNoFinalReport otherwise, unless the box
  // answers "done" (status 3: its final report, whose 'F' was lost) or
  // "still working" (status 2).
  std::uint32_t burnSilenceMs = 120000;
  // How long the host goes on waiting, counted from the box's first "still
  // working" answer to a repeated "burn", asking again at each silence limit.
  // An 8 MiB flash erased sector by sector and written word by word on a slow
  // part takes a few minutes; ten minutes leaves room for that while a box
  // stuck saying "still working" cannot hold the operator, who cannot cancel
  // a burn, for ever.
  std::uint32_t burnStillWorkingMs = 600000;
};

// Diagnostic sink of the protocol layers: level (0 errors, 2 progress) and
// the formatted line. An empty one drops the lines.
using ProtocolLogFn = std::function<void(int level, std::string_view line)>;

struct ProtocolChannel {
  explicit ProtocolChannel(SerialPort& line) : port(line) {}
  ProtocolChannel(const ProtocolChannel&) = delete;
  ProtocolChannel& operator=(const ProtocolChannel&) = delete;

  // Formats a line (printf-style) and hands it to the sink, if there is one.
  void Log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  SerialPort& port;
  // Number of the current command and its attempt (0 for the first send).
  std::uint32_t m_nCommandNumber = 0;
  std::uint8_t m_nCommandAttempt = 0;
  TransferLimits limits;
  // Set by the worker as it starts; empty means never compress.
  CompressFn m_pfnCompressImage;
  // The protocol log; empty: no log.
  ProtocolLogFn ProtocolLog;
};

}  // namespace stbflash
