// Packets on the protocol line: "HEAD", 11 header bytes, header CRC,
// payload, payload CRC; numbers big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"  // ReadBe32, WriteBe32 for payloads
#include "base/result_codes.h"
#include "protocol/protocol_state.h"

namespace stbflash {

enum PacketType : std::uint8_t {
  kPacketCommand = 0,
  kPacketData = 1,
  kPacketRequest = 2,
  kPacketStatus = 3,
};

enum StatusByte : std::uint8_t {
  kStatusAccepted = 0,
  kStatusFailure = 1,
  kStatusBusy = 2,
  kStatusFinished = 3,
  kStatusAbandon = 4,  // host to box: stop the transfer or dump
};

constexpr std::size_t kPacketHeaderSize = 19;
constexpr std::size_t kPacketPayloadArea = 2048;
// Payload and its CRC share the area.
constexpr std::size_t kMaxPayload = kPacketPayloadArea - 4;

struct Packet {
  std::uint8_t type;
  std::uint8_t blank;
  std::uint32_t commandNumber;
  std::uint8_t attempt;
  std::uint32_t length;
  std::uint8_t payload[kPacketPayloadArea];
};

void BuildPacketHeader(const Packet& packet, std::uint8_t header[kPacketHeaderSize]);
// Zero-fills the record, then sets type, blank, command number, attempt and
// length from the header.
void ParsePacketHeader(const std::uint8_t header[kPacketHeaderSize], Packet& packet);

// Time limits of a receive once the magic is found. The box sends a packet
// in one go, so these only matter on a broken or very slow line.
constexpr std::uint32_t kHeaderLimitMs = 15000;
constexpr std::uint32_t kPayloadLimitPerByteMs = 1000;  // payload CRC included
// Besides its total limit, a payload read gives up when no byte has come for
// this long (as long as the box has to answer a request): a box that
// vanished mid-packet is noticed in seconds, not in half an hour.
constexpr std::uint32_t kPayloadIdleLimitMs = 5000;
// A magic byte after 'H' must follow within this slack plus two character
// times. A fixed 1 ms cannot be met below 9600 bit/s (one character takes
// longer than that), and USB serial adapters hand bytes over in chunks, so
// a packet's "HEAD" can be split across two deliveries a few ms apart.
constexpr std::uint32_t kMagicByteSlackMs = 20;
std::uint32_t MagicByteLimitMs(std::uint32_t charTimeUs);

// 0, or 24/25/26 when the port took fewer bytes than the header, payload or
// payload CRC. A length above kMaxPayload is refused with 25, nothing sent.
ResultCode SendPacket(ProtocolChannel& channel, const Packet& packet);
// Hunts for "HEAD" for up to huntLimitMs, then reads header and payload.
// 0, 27 (no magic in time), 28 (header incomplete, or announcing more than
// kMaxPayload: refused without reading the payload), 29 (header CRC),
// 30 (payload incomplete), 31 (payload CRC).
ResultCode ReceivePacket(ProtocolChannel& channel, Packet& packet, std::uint32_t huntLimitMs);

// Where ReceivePacket takes its bytes and its time from: the channel's port
// and the monotonic clock (PortByteSource); tests and the fuzzer substitute a
// scripted source and a fake clock.
class PacketByteSource {
 public:
  virtual ~PacketByteSource() = default;
  // As PortReadExact: true when all `count` bytes were taken within
  // limitMs, and nothing consumed otherwise.
  virtual bool ReadExact(void* buffer, std::size_t count, std::uint32_t limitMs) = 0;
  // Millisecond tick; only differences are used (unsigned, so a wrap does no
  // harm).
  virtual std::uint32_t TickMs() = 0;
  // Time of one character on the line in microseconds (0 when unknown).
  virtual std::uint32_t CharTimeUs() { return 0; }
  // As ReadExact, also giving up when no byte has come for idleLimitMs.
  virtual bool ReadExactIdle(void* buffer, std::size_t count, std::uint32_t limitMs, std::uint32_t idleLimitMs) {
    (void)idleLimitMs;
    return ReadExact(buffer, count, limitMs);
  }
  // True when no read can succeed any more (the line failed, the run is
  // cancelled): a hunt stops at once instead of spinning out its time.
  virtual bool Stopped() { return false; }
  // True when it is the operator's cancel that stops the reads: an exchange
  // then ends instead of asking again.
  virtual bool Cancelled() { return false; }
};
class PortByteSource final : public PacketByteSource {
 public:
  explicit PortByteSource(SerialPort& port) : m_port(port) {}
  bool ReadExact(void* buffer, std::size_t count, std::uint32_t limitMs) override;
  bool ReadExactIdle(void* buffer, std::size_t count, std::uint32_t limitMs, std::uint32_t idleLimitMs) override;
  std::uint32_t TickMs() override;
  std::uint32_t CharTimeUs() override;
  bool Stopped() override;
  bool Cancelled() override;

 private:
  SerialPort& m_port;
};
// Its failures go to `log` (may be empty).
ResultCode ReceivePacketFrom(PacketByteSource& source, Packet& packet, std::uint32_t huntLimitMs,
                             const ProtocolLogFn& log = {});

// Stamped with the channel's m_nCommandNumber and m_nCommandAttempt. A data
// packet holds the packet number and at most kMaxPayload - 4 data bytes (25
// beyond).
ResultCode SendDataPacket(ProtocolChannel& channel, std::uint32_t packetNumber, const void* data, std::size_t count);
ResultCode SendRequestPacket(ProtocolChannel& channel, std::uint32_t packetNumber);
ResultCode SendStatusPacket(ProtocolChannel& channel, std::uint8_t status, std::uint32_t value);

}  // namespace stbflash
