// Packets on the protocol line, from the box's side: encoding the packets the
// box sends, and a byte-fed scanner for what the host sends. Pure functions,
// no I/O.
//
// Wire format (numbers big-endian):
//   "HEAD" | type | blank | command number (4) | attempt | length L (4)
//   | CRC of the 11 bytes type..length (4) | payload (L) | CRC of payload (4)
// A blank data packet (type 1, blank flag set) announces L but carries only
// its first 4 payload bytes (the packet number) and their CRC; the receiver
// fills the rest with 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stbsim {

enum PacketType : std::uint8_t {
  kPacketCommand = 0,
  kPacketData = 1,
  kPacketRequest = 2,
  kPacketStatus = 3,
};

constexpr std::size_t kPacketHeaderSize = 19;
// A receiver keeps payload and payload CRC in one 2048-byte area.
constexpr std::size_t kMaxPacketPayload = 2044;

struct WirePacket {
  std::uint8_t type = 0;
  std::uint8_t blank = 0;
  std::uint32_t command = 0;
  std::uint8_t attempt = 0;
  // The logical payload (for a blank packet, the full expanded length).
  std::vector<std::uint8_t> payload;
};

void PutBe32(std::uint8_t* out, std::uint32_t value);
std::uint32_t GetBe32(const std::uint8_t* in);

// The 19 header bytes for a packet announcing `length` payload bytes.
std::vector<std::uint8_t> EncodePacketHeader(std::uint8_t type, std::uint8_t blank, std::uint32_t command,
                                             std::uint8_t attempt, std::uint32_t length);
// Header, transmitted payload and payload CRC. A blank data packet transmits
// only its first 4 payload bytes.
std::vector<std::uint8_t> EncodePacket(const WirePacket& packet);

WirePacket MakeStatusPacket(std::uint32_t command, std::uint8_t attempt, std::uint8_t status, std::uint32_t value);
WirePacket MakeDataPacket(std::uint32_t command, std::uint8_t attempt, std::uint32_t number,
                          std::span<const std::uint8_t> data);

const char* PacketTypeName(std::uint8_t type);

// Byte-fed receiver. Bytes outside packets (before a magic, or a partial
// magic that broke off) come out as stray bytes; a header or payload whose
// CRC fails is dropped and the hunt for the next magic starts again. A header
// announcing more than kMaxPacketPayload bytes is refused before any of its
// payload is taken; the bytes that follow it are hunted through as strays.
class PacketScanner {
 public:
  enum class Event { kNone, kPacket, kBadHeaderCrc, kBadPayloadCrc, kTooLong };

  // Feeds one byte. Stray bytes are appended to Strays(); a complete packet
  // is in Packet() when kPacket is returned.
  Event Feed(std::uint8_t byte);
  // True while inside a packet (magic found, packet not complete).
  bool MidPacket() const { return m_state != State::kHunt; }
  // True while a partial magic is held back.
  bool HoldingMagic() const { return m_state == State::kHunt && m_matched > 0; }
  // Forgets a partial packet (after a silence or a purge by the host);
  // returns how many bytes of it were dropped. A held-back partial magic
  // goes to Strays().
  std::size_t Reset();

  const WirePacket& Packet() const { return m_packet; }
  // The length announced by the last header seen (for diagnostics).
  std::uint32_t AnnouncedLength() const { return m_announced; }
  std::vector<std::uint8_t>& Strays() { return m_strays; }

 private:
  enum class State { kHunt, kHeader, kPayload };
  State m_state = State::kHunt;
  std::size_t m_matched = 0;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_need = 0;
  std::uint32_t m_announced = 0;
  WirePacket m_packet;
  std::vector<std::uint8_t> m_strays;
};

}  // namespace stbsim
