#include "protocol/transfer_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "link/serial_port.h"
#include "protocol/command_exchange.h"
#include "protocol/packet.h"

namespace stbflash {

namespace {

// A status packet carries the status byte and a 4-byte value.
constexpr std::uint32_t kStatusPayload = 5;
// A data packet starts with its 4-byte packet number.
constexpr std::uint32_t kPacketNumberSize = 4;
// Below this, a box's status-1 value is a retryable complaint about one
// packet during a transfer; from here on it is the box's verdict.
constexpr std::uint32_t kBoxVerdict = 0x10000;
// Failed cycles in a row after which the log shows the warning line, and
// after which a success is logged as "OK".
constexpr std::uint32_t kWarnAfter = 3;
// Cycles without a report after which a finished burn is confirmed again.
constexpr std::uint32_t kBurnQuietCycles = 5;

void LogRetry(const ProtocolChannel& channel, std::uint32_t failures, const char* warning, std::uint32_t packetNumber) {
  if (failures == kWarnAfter) {
    channel.Log(2, warning, packetNumber);
  } else if (failures > kWarnAfter) {
    channel.Log(2, "%s", ".");
  }
}

bool IsStatusFor(const ProtocolChannel& channel, const Packet& packet) {
  return packet.type == kPacketStatus && packet.commandNumber == channel.m_nCommandNumber &&
         packet.length >= kStatusPayload;
}

void Progress(ProgressFn progress, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(done, total);
}

bool Cancelled(CancelFn cancel) { return cancel && cancel() == 1; }

// The command that opens a transfer or dump. Cancelled while its reply was
// awaited, the box may have taken it and be waiting for packets: it is told
// to abandon the dialogue, as on a cancel between packets.
ResultCode AnnounceDialogue(ProtocolChannel& channel, const char* line) {
  const ResultCode result = ExecuteCommand(channel, line, channel.limits.commandReplyMs);
  if (result == kUserCancel) SendStatusPacket(channel, kStatusAbandon, 0);
  return result;
}

}  // namespace

ResultCode AddressCommand(ProtocolChannel& channel, std::uint32_t address) {
  char line[64];
  std::snprintf(line, sizeof line, "address %u\r", address);
  return ExecuteCommand(channel, line, channel.limits.commandReplyMs);
}

ResultCode RebootCommand(ProtocolChannel& channel) {
  return ExecuteCommand(channel, "reboot\r", channel.limits.commandReplyMs);
}

ResultCode TransferCommand(ProtocolChannel& channel, std::uint8_t* image, std::uint32_t size, std::size_t capacity,
                           ProgressFn progress, CancelFn cancel) {
  if (size > capacity) return kGenericError;
  std::uint32_t compressed = size;
  if (channel.m_pfnCompressImage && size > 0 && channel.m_pfnCompressImage(image, &compressed, capacity) == kSuccess) {
    // The compressor promises never to grow the image; a stream longer than
    // what the buffer holds cannot be sent from it.
    if (compressed > size) return kGenericError;
    return TransferStream(channel, image, compressed, size, true, progress, cancel);
  }
  return TransferStream(channel, image, size, size, false, progress, cancel);
}

ResultCode TransferStream(ProtocolChannel& channel, const std::uint8_t* data, std::uint32_t size,
                          std::uint32_t imageSize, bool compressed, ProgressFn progress, CancelFn cancel) {
  const std::uint32_t total = size;
  char line[64];
  if (compressed) {
    std::snprintf(line, sizeof line, "transfer -z %u %u\r", imageSize, size);
  } else {
    std::snprintf(line, sizeof line, "transfer %u\r", size);
  }

  // A cancel during the compression ends here, before the box hears of the
  // transfer.
  if (Cancelled(cancel)) return kUserCancel;
  ResultCode result = AnnounceDialogue(channel, line);
  if (result != kSuccess) return result;

  std::uint32_t acknowledged = 0;
  std::uint32_t packetNumber = 1;
  std::uint32_t chunk = kTransferChunk;
  bool askWhichPacket = false;
  std::uint32_t failures = 0;
  Packet reply;

  while (acknowledged < total) {
    if (failures == kRetryCeiling) return kOverrunRetry;
    if (Cancelled(cancel)) {
      SendStatusPacket(channel, kStatusAbandon, 0);
      return kUserCancel;
    }
    if (failures > 0) PortPurgeOutput(channel.port);
    if (total - acknowledged < kTransferChunk) chunk = total - acknowledged;

    ResultCode sent = askWhichPacket ? SendRequestPacket(channel, packetNumber)
                                     : SendDataPacket(channel, packetNumber, data + acknowledged, chunk);
    if (sent != kSuccess) return kSendPacketErrorCheckPort;

    bool failed = true;
    result = ReceivePacket(channel, reply, channel.limits.packetReplyMs);
    if (result == kSuccess && IsStatusFor(channel, reply)) {
      std::uint8_t status = reply.payload[0];
      std::uint32_t value = ReadBe32(reply.payload + 1);
      if (status == kStatusAccepted) {
        failed = false;
        askWhichPacket = false;
        // The box names the last packet it holds: ours means it arrived,
        // anything else means the same packet goes again.
        if (value == packetNumber) {
          acknowledged += chunk;
          ++packetNumber;
          Progress(progress, acknowledged, total);
        }
        // The box answers again: a bad spell is over either way.
        if (failures >= kWarnAfter) {
          failures = 0;
          channel.Log(2, "%s", "OK");
        }
      } else if (status == kStatusFinished) {
        Progress(progress, total, total);
        return kSuccess;
      } else if (status == kStatusFailure) {
        if (value >= kBoxVerdict) return static_cast<ResultCode>(value);
        result = static_cast<ResultCode>(value);
      }
    }
    if (failed) {
      askWhichPacket = true;
      ++failures;
      LogRetry(channel, failures, "\r\n->Warning:download packet:%u Error! Retry.", packetNumber);
    }
  }
  return failures == kRetryCeiling ? kOverrunRetry : kSuccess;
}

ResultCode BurnCommand(ProtocolChannel& channel, std::uint32_t imageSize, ProgressFn progress) {
  ResultCode result = ExecuteCommand(channel, "burn\r", channel.limits.burnReplyMs);
  if (result != kSuccess) return result;

  using Clock = std::chrono::steady_clock;
  const auto silenceLimit = std::chrono::milliseconds(channel.limits.burnSilenceMs);
  const auto stillWorkingLimit = std::chrono::milliseconds(channel.limits.burnStillWorkingMs);
  auto lastReport = Clock::now();
  // When the box first answered a repeated "burn" with "still working".
  std::optional<Clock::time_point> stillWorkingSince;
  std::uint32_t quietCycles = 0;
  Packet packet;

  // Waits for the box's own final report: 'F' or status 3 (done), 'E' or
  // status 1 (failed). Nothing else ends the burn well.
  for (;;) {
    if (Clock::now() - lastReport >= silenceLimit) {
      // Nothing from the box for too long. A repeated "burn" gets the
      // command's first answer again (status 0), so its acceptance says
      // nothing about the flash. "Done" (status 3) is the box's final
      // report, whose 'F' the line lost; "still working" (status 2) earns
      // more waiting, and that only up to burnStillWorkingMs.
      std::uint8_t answer = kStatusAccepted;
      ResultCode asked = ConfirmCommand(channel, "burn\r", channel.limits.burnConfirmMs, &answer);
      if (asked != kSuccess) return asked;
      if (answer == kStatusFinished) {
        Progress(progress, imageSize, imageSize);
        return kSuccess;
      }
      const auto now = Clock::now();
      if (answer != kStatusBusy) return kBurnNoFinalReport;
      if (!stillWorkingSince) stillWorkingSince = now;
      if (now - *stillWorkingSince >= stillWorkingLimit) return kBurnNoFinalReport;
      lastReport = now;
      quietCycles = 0;
      continue;
    }
    bool counted = true;
    const ResultCode received = ReceivePacket(channel, packet, channel.limits.burnCycleMs);
    // A line that hung up (adapter pulled, box gone) never brings the final
    // report; its reads fail at once, so waiting out the silence would spin.
    if (received != kSuccess && PortLineFailed(channel.port)) return received;
    if (received == kSuccess && packet.commandNumber == channel.m_nCommandNumber) {
      if (packet.type == kPacketStatus && packet.length >= kStatusPayload) {
        std::uint8_t status = packet.payload[0];
        if (status == kStatusFinished) {
          Progress(progress, imageSize, imageSize);
          result = kSuccess;
          break;
        }
        if (status == kStatusFailure) {
          // The box's final word; a value of 0 is its way of saying done.
          result = static_cast<ResultCode>(ReadBe32(packet.payload + 1));
          break;
        }
        if (status == kStatusBusy) {
          quietCycles = 0;
          lastReport = Clock::now();
          counted = false;
        }
      } else if (packet.type == kPacketData && packet.length > kPacketNumberSize) {
        const char* text = reinterpret_cast<const char*>(packet.payload + kPacketNumberSize);
        std::size_t textLength = packet.length - kPacketNumberSize;
        if (text[0] == 'B') {
          quietCycles = 0;
          lastReport = Clock::now();
          // Kilobytes burned so far, as decimal digits after the 'B'.
          std::int64_t kilobytes = 0;
          std::size_t i = 1;
          bool negative = i < textLength && text[i] == '-';
          if (negative) ++i;
          for (; i < textLength && text[i] >= '0' && text[i] <= '9' && kilobytes < (std::int64_t(1) << 40); ++i) {
            kilobytes = kilobytes * 10 + (text[i] - '0');
          }
          if (negative) kilobytes = -kilobytes;
          // Bytes burned, within the image: the share of the image shown is
          // kilobytes x 102400 / size, clamped to 0 .. 100 %.
          std::int64_t burned = std::clamp<std::int64_t>(kilobytes * 1024, 0, imageSize);
          Progress(progress, static_cast<std::uint64_t>(burned), imageSize);
        } else if (text[0] == 'F') {
          Progress(progress, imageSize, imageSize);
          result = kSuccess;
          break;
        } else if (text[0] == 'E') {
          return kBurnError;
        }
      }
    }
    if (counted) ++quietCycles;
  }

  // A failure the box reported stands: asking again cannot undo it. A
  // success that came after a long quiet spell is asked about once more.
  if (result != kSuccess || quietCycles < kBurnQuietCycles) return result;
  result = ConfirmCommand(channel, "burn\r", channel.limits.burnConfirmMs);
  if (result == kSuccess) Progress(progress, imageSize, imageSize);
  return result;
}

ResultCode DumpCommand(ProtocolChannel& channel, std::uint8_t* dest, std::size_t capacity, std::uint32_t* total,
                       ProgressFn progress, CancelFn cancel, std::uint32_t first, std::uint32_t second) {
  char line[64];
  std::snprintf(line, sizeof line, "dump %u %u\r", first, second);
  ResultCode result = AnnounceDialogue(channel, line);
  if (result != kSuccess) return result;

  std::uint32_t expectedTotal = kDumpProvisionalTotal;
  std::uint32_t received = 0;
  std::uint32_t expected = 0;
  std::uint32_t failures = 0;
  Packet packet;

  while (received < expectedTotal) {
    if (failures == kRetryCeiling) return kOverrunRetry;
    if (Cancelled(cancel)) {
      SendStatusPacket(channel, kStatusAbandon, 0);
      return kUserCancel;
    }
    if (failures > 0) PortPurgeOutput(channel.port);
    if (SendRequestPacket(channel, expected) != kSuccess) return kSendPacketErrorCheckPort;

    bool failed = true;
    result = ReceivePacket(channel, packet, channel.limits.packetReplyMs);
    if (result == kSuccess && packet.commandNumber == channel.m_nCommandNumber) {
      if (packet.type == kPacketStatus && packet.length >= kStatusPayload) {
        std::uint8_t status = packet.payload[0];
        if (status == kStatusFailure) {
          // The box refuses to go on. Whatever it names, the buffer holds
          // less than it announced: a refusal with value 0 is still one.
          const std::uint32_t value = ReadBe32(packet.payload + 1);
          return value == 0 ? kTargetReturnError : static_cast<ResultCode>(value);
        }
        if (status == kStatusFinished) return kStbNotDumpAll;
      } else if (packet.type == kPacketData && packet.length >= kPacketNumberSize &&
                 ReadBe32(packet.payload) == expected) {
        if (expected == 0) {
          if (packet.length >= kPacketNumberSize + 4) {
            expectedTotal = ReadBe32(packet.payload + kPacketNumberSize);
            if (total) *total = expectedTotal;
            if (expectedTotal == 0) return kGenericError;
            if (expectedTotal > capacity) {
              // More than the buffer holds: stop the box and refuse.
              SendStatusPacket(channel, kStatusAbandon, 0);
              return kErrorDumpLen;
            }
            expected = 1;
            failed = false;
          }
        } else {
          std::uint32_t count = packet.length - kPacketNumberSize;
          if (count > expectedTotal - received) {
            SendStatusPacket(channel, kStatusAbandon, 0);
            return kErrorDumpLen;
          }
          std::memcpy(dest + received, packet.payload + kPacketNumberSize, count);
          received += count;
          ++expected;
          failed = false;
          if (failures >= kWarnAfter) {
            failures = 0;
            channel.Log(2, "%s", "OK");
          }
          Progress(progress, received, expectedTotal);
        }
      }
    }
    if (failed) {
      ++failures;
      LogRetry(channel, failures, "\r\n->Warning:dump packet:%u Error! Retry.", expected);
    }
  }
  if (failures == kRetryCeiling) return kOverrunRetry;
  // Every byte of the announced total came from the box, or the dump failed.
  return received == expectedTotal ? kSuccess : kErrorDumpLen;
}

}  // namespace stbflash
