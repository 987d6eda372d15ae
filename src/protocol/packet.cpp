/*
 * Frames and unframes protocol packets. Sending builds the 19-byte header with its CRC, then
 * writes header, payload and payload CRC in that order, failing on the first short write.
 * Receiving hunts for the magic through a PacketByteSource, reads the rest of the header, checks
 * its CRC, bounds the length, then reads payload and CRC under both a total and an idle limit. The
 * data, request and status senders stamp the channel's current command number and attempt.
 */
#include "protocol/packet.h"

#include <chrono>
#include <cstring>
#include <string>

#include "link/serial_port.h"
#include "protocol/command_exchange.h"
#include "protocol/crc.h"

namespace stbflash {

namespace {

constexpr std::uint8_t kMagic[4] = {'H', 'E', 'A', 'D'};
// The header CRC covers type .. length, bytes 4 to 14.
constexpr std::size_t kHeaderCrcStart = 4;
// Type (1), blank (1), command number (4), attempt (1) and length (4) sit at offsets 4 to 14; the
// CRC fills 15 to 18.
constexpr std::size_t kHeaderCrcCount = 11;
constexpr std::size_t kHeaderCrcOffset = 15;

// Sent at level 0 behind a CRLF and "->Error:"; an empty sink drops it.
void LogError(const ProtocolLogFn& log, const char* message) {
  if (log) log(0, std::string("\r\n->Error:") + message);
}

void LogError(const ProtocolChannel& channel, const char* message) { LogError(channel.ProtocolLog, message); }

// Scans for "HEAD" until the limit. Only one byte is held: after an 'H' the
// next three must follow within MagicByteLimitMs each; a wrong byte becomes
// the held one, so "HHEAD" still matches.
bool HuntMagic(PacketByteSource& source, std::uint32_t limitMs) {
  const std::uint32_t start = source.TickMs();
  const std::uint32_t byteLimitMs = MagicByteLimitMs(source.CharTimeUs());
  // The one held candidate byte; anything but 'H' means no match has started.
  std::uint8_t current = 0;
  for (;;) {
    const std::uint32_t elapsed = source.TickMs() - start;
    // Checked before every read, so a stopped source ends the hunt at once instead of after the
    // limit.
    if (elapsed >= limitMs || source.Stopped()) return false;
    if (current != 'H') {
      // Waiting for one byte with the rest of the hunt time does what
      // "look, else sleep 1 ms" does, without the 1 ms steps.
      std::uint8_t byte;
      // A timed-out read leaves current as it was; the next pass then finds the limit spent and
      // returns false.
      if (source.ReadExact(&byte, 1, limitMs - elapsed)) current = byte;
      continue;
    }
    // Cleared so that a timeout after 'H' restarts the hunt. In "HHEAD", the second 'H' fails to
    // match 'E' and becomes the held byte, so the next pass matches "EAD".
    current = 0;
    bool matched = true;
    for (std::size_t i = 1; i < sizeof(kMagic) && matched; ++i) {
      std::uint8_t byte;
      if (!source.ReadExact(&byte, 1, byteLimitMs)) {
        matched = false;
      } else if (byte != kMagic[i]) {
        current = byte;
        matched = false;
      }
    }
    if (matched) return true;
  }
}

}  // namespace

// Slack plus two character times rounded up to whole ms: at 1041 µs per character, (2082 + 999) /
// 1000 = 3, giving 23 ms. An unknown time of 0 gives the bare 20 ms.
std::uint32_t MagicByteLimitMs(std::uint32_t charTimeUs) { return kMagicByteSlackMs + (2 * charTimeUs + 999) / 1000; }

void BuildPacketHeader(const Packet& packet, std::uint8_t header[kPacketHeaderSize]) {
  std::memcpy(header, kMagic, sizeof(kMagic));
  header[4] = packet.type;
  header[5] = packet.blank;
  WriteBe32(header + 6, packet.commandNumber);
  header[10] = packet.attempt;
  WriteBe32(header + 11, packet.length);
  // Computed over the bytes just written, so it has to come after every field.
  WriteBe32(header + kHeaderCrcOffset, Crc32Mpeg2(header + kHeaderCrcStart, kHeaderCrcCount));
}

void ParsePacketHeader(const std::uint8_t header[kPacketHeaderSize], Packet& packet) {
  // Clears the payload too, so nothing of an earlier packet is left in the record.
  std::memset(&packet, 0, sizeof(packet));
  packet.type = header[4];
  packet.blank = header[5];
  packet.commandNumber = ReadBe32(header + 6);
  packet.attempt = header[10];
  packet.length = ReadBe32(header + 11);
}

ResultCode SendPacket(ProtocolChannel& channel, const Packet& packet) {
  // Checked before any byte goes out, so an oversized packet leaves the line untouched.
  if (packet.length > kMaxPayload) {
    LogError(channel, "Send Packet Data Error!");
    return kSendDataPacketError;
  }
  std::uint8_t header[kPacketHeaderSize];
  BuildPacketHeader(packet, header);
  if (PortWrite(channel.port, header, sizeof(header)) != sizeof(header)) {
    LogError(channel, "Send Packet Header Error!");
    return kSendHeadError;
  }
  // A zero-length payload writes no data, but the CRC of the empty span is still sent.
  if (packet.length > 0 && PortWrite(channel.port, packet.payload, packet.length) != packet.length) {
    LogError(channel, "Send Packet Data Error!");
    return kSendDataPacketError;
  }
  std::uint8_t crc[4];
  WriteBe32(crc, Crc32Mpeg2(packet.payload, packet.length));
  if (PortWrite(channel.port, crc, sizeof(crc)) != sizeof(crc)) {
    LogError(channel, "Send Packet Data CRC Error!");
    return kSendDataCrcError;
  }
  return kSuccess;
}

bool PortByteSource::ReadExact(void* buffer, std::size_t count, std::uint32_t limitMs) {
  return PortReadExact(m_port, buffer, count, limitMs) == 0;
}

bool PortByteSource::ReadExactIdle(void* buffer, std::size_t count, std::uint32_t limitMs, std::uint32_t idleLimitMs) {
  return PortReadExact(m_port, buffer, count, limitMs, idleLimitMs) == 0;
}

bool PortByteSource::Stopped() { return PortReadsStopped(m_port); }
bool PortByteSource::Cancelled() { return PortCancelled(m_port); }

std::uint32_t PortByteSource::TickMs() {
  using namespace std::chrono;
  // Truncated to 32 bits, so the tick wraps after about 49.7 days; callers use only differences.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t PortByteSource::CharTimeUs() { return PortCharTimeUs(m_port); }

ResultCode ReceivePacket(ProtocolChannel& channel, Packet& packet, std::uint32_t huntLimitMs) {
  PortByteSource source(channel.port);
  return ReceivePacketFrom(source, packet, huntLimitMs, channel.ProtocolLog);
}

ResultCode ReceivePacketFrom(PacketByteSource& source, Packet& packet, std::uint32_t huntLimitMs,
                             const ProtocolLogFn& log) {
  if (!HuntMagic(source, huntLimitMs)) return kNoPacket;

  std::uint8_t header[kPacketHeaderSize];
  std::memcpy(header, kMagic, sizeof(kMagic));
  if (!source.ReadExact(header + sizeof(kMagic), kPacketHeaderSize - sizeof(kMagic), kHeaderLimitMs)) {
    LogError(log, "Receive packet head error!");
    return kReceiveHeadError;
  }
  // Checked before parsing, so a corrupt header leaves the packet record as it was.
  if (ReadBe32(header + kHeaderCrcOffset) != Crc32Mpeg2(header + kHeaderCrcStart, kHeaderCrcCount)) {
    LogError(log, "Check packet head CRC error!");
    return kHeadCrcError;
  }
  ParsePacketHeader(header, packet);

  // The payload and its CRC are read into the 2048-byte area; a header that
  // announces more is refused as a bad header before anything of its payload
  // is read. The bytes stay queued and the next hunt skips them.
  if (packet.length > kMaxPayload) {
    LogError(log, "Receive packet head error!");
    return kReceiveHeadError;
  }

  // A blank data packet carries only its packet number; the rest is erased
  // flash (0xFF) that the box did not send.
  const bool blank = packet.blank != 0 && packet.type == kPacketData;
  // A blank data packet carries only its 4-byte number and a CRC on the line, whatever length
  // announces.
  const std::uint32_t n = blank ? 4 : packet.length;
  // Payload and its 4-byte CRC are read in one call. The total limit grows with size: a 100-byte
  // payload is allowed 104 000 ms, while the idle limit gives up after 5000 ms without a byte.
  // With n at most 2044, the product cannot overflow.
  if (!source.ReadExactIdle(packet.payload, n + 4, (n + 4) * kPayloadLimitPerByteMs, kPayloadIdleLimitMs)) {
    LogError(log, "Receive packet data error!");
    return kReceiveDataError;
  }
  if (ReadBe32(packet.payload + n) != Crc32Mpeg2(packet.payload, n)) {
    LogError(log, "Check packet data CRC error!");
    return kDataCrcError;
  }
  // Done after the CRC check and over the CRC bytes read. A blank packet of length 1028 gets 1024
  // bytes of 0xFF after its number, and kMaxPayload keeps this inside the area.
  if (blank && packet.length > 4) std::memset(packet.payload + 4, 0xFF, packet.length - 4);
  return kSuccess;
}

ResultCode SendDataPacket(ProtocolChannel& channel, std::uint32_t packetNumber, const void* data, std::size_t count) {
  // Leaves room for the 4-byte packet number within kMaxPayload.
  if (count > kMaxPayload - 4) {
    LogError(channel, "Send Packet Data Error!");
    return kSendDataPacketError;
  }
  Packet packet{};
  packet.type = kPacketData;
  packet.commandNumber = channel.m_nCommandNumber;
  packet.attempt = channel.m_nCommandAttempt;
  packet.length = static_cast<std::uint32_t>(4 + count);
  WriteBe32(packet.payload, packetNumber);
  if (count > 0) std::memcpy(packet.payload + 4, data, count);
  return SendPacket(channel, packet);
}

ResultCode SendRequestPacket(ProtocolChannel& channel, std::uint32_t packetNumber) {
  Packet packet{};
  packet.type = kPacketRequest;
  packet.commandNumber = channel.m_nCommandNumber;
  packet.attempt = channel.m_nCommandAttempt;
  packet.length = 4;
  WriteBe32(packet.payload, packetNumber);
  return SendPacket(channel, packet);
}

ResultCode SendStatusPacket(ProtocolChannel& channel, std::uint8_t status, std::uint32_t value) {
  Packet packet{};
  packet.type = kPacketStatus;
  packet.commandNumber = channel.m_nCommandNumber;
  packet.attempt = channel.m_nCommandAttempt;
  // One status byte followed by a 4-byte value.
  packet.length = 5;
  packet.payload[0] = status;
  WriteBe32(packet.payload + 1, value);
  return SendPacket(channel, packet);
}

}  // namespace stbflash
