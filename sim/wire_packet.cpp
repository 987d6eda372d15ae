/*
 * Encodes the packets the simulated box sends and scans the ones the host sends. EncodePacket
 * builds on EncodePacketHeader, and the Make helpers fill the status and data payload layouts.
 * PacketScanner is a byte-fed state machine: it hunts for the magic, collects the 15 header bytes
 * after it, then collects payload plus CRC. Each completed packet or failure returns it to
 * hunting.
 */
#include "sim/wire_packet.h"

#include <algorithm>

#include "sim/wire_crc.h"

namespace stbsim {
namespace {

constexpr std::uint8_t kMagic[4] = {'H', 'E', 'A', 'D'};

}  // namespace

void PutBe32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBe32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

std::vector<std::uint8_t> EncodePacketHeader(std::uint8_t type, std::uint8_t blank, std::uint32_t command,
                                             std::uint8_t attempt, std::uint32_t length) {
  std::vector<std::uint8_t> header(kPacketHeaderSize);
  for (int i = 0; i < 4; ++i) header[i] = kMagic[i];
  header[4] = type;
  header[5] = blank;
  PutBe32(&header[6], command);
  header[10] = attempt;
  PutBe32(&header[11], length);
  // The header CRC covers offsets 4 to 14 (type through length), not the magic, and is stored
  // big-endian at offsets 15 to 18.
  PutBe32(&header[15], WireCrc(std::span(header).subspan(4, 11)));
  return header;
}

std::vector<std::uint8_t> EncodePacket(const WirePacket& packet) {
  const auto length = static_cast<std::uint32_t>(packet.payload.size());
  std::vector<std::uint8_t> wire =
      EncodePacketHeader(packet.type, packet.blank, packet.command, packet.attempt, length);
  std::size_t sent = packet.payload.size();
  // The header still announces the full length, but only the first 4 payload bytes go out, and the
  // payload CRC covers just those.
  if (packet.type == kPacketData && packet.blank != 0 && sent > 4) sent = 4;
  std::span<const std::uint8_t> body(packet.payload.data(), sent);
  wire.insert(wire.end(), body.begin(), body.end());
  std::uint8_t crc[4];
  PutBe32(crc, WireCrc(body));
  wire.insert(wire.end(), crc, crc + 4);
  return wire;
}

WirePacket MakeStatusPacket(std::uint32_t command, std::uint8_t attempt, std::uint8_t status, std::uint32_t value) {
  WirePacket p;
  p.type = kPacketStatus;
  p.command = command;
  p.attempt = attempt;
  p.payload.resize(5);
  p.payload[0] = status;
  PutBe32(&p.payload[1], value);
  return p;
}

WirePacket MakeDataPacket(std::uint32_t command, std::uint8_t attempt, std::uint32_t number,
                          std::span<const std::uint8_t> data) {
  WirePacket p;
  p.type = kPacketData;
  p.command = command;
  p.attempt = attempt;
  // Sized once, then filled: growing the 4-byte vector by an insert makes
  // GCC 12 at -O3 see a copy past its old end (-Warray-bounds).
  p.payload.resize(4 + data.size());
  PutBe32(p.payload.data(), number);
  std::copy(data.begin(), data.end(), p.payload.begin() + 4);
  return p;
}

const char* PacketTypeName(std::uint8_t type) {
  switch (type) {
    case kPacketCommand:
      return "command";
    case kPacketData:
      return "data";
    case kPacketRequest:
      return "request";
    case kPacketStatus:
      return "status";
    default:
      return "unknown";
  }
}

PacketScanner::Event PacketScanner::Feed(std::uint8_t byte) {
  switch (m_state) {
    case State::kHunt:
      // Matched magic bytes stay held back; they turn into strays only if the magic breaks.
      if (byte == kMagic[m_matched]) {
        if (++m_matched == 4) {
          m_matched = 0;
          m_state = State::kHeader;
          m_buffer.clear();
          m_need = kPacketHeaderSize - 4;
        }
        return Event::kNone;
      }
      // The magic broke off: what was held back is stray; this byte may
      // start a new magic.
      m_strays.insert(m_strays.end(), kMagic, kMagic + m_matched);
      // Example "HEHEAD": the second 'H' breaks the match, "HE" becomes stray and matching
      // restarts at 1, so the packet is still found.
      if (byte == kMagic[0]) {
        m_matched = 1;
      } else {
        m_matched = 0;
        m_strays.push_back(byte);
      }
      return Event::kNone;

    case State::kHeader: {
      m_buffer.push_back(byte);
      if (m_buffer.size() < m_need) return Event::kNone;
      // m_buffer holds wire offsets 4..18.
      const std::uint32_t crc = GetBe32(&m_buffer[11]);
      // The state goes back to hunting before any check, so each early return below leaves the
      // scanner ready for the next magic.
      m_state = State::kHunt;
      if (WireCrc(std::span(m_buffer).first(11)) != crc) return Event::kBadHeaderCrc;
      m_packet = WirePacket{};
      m_packet.type = m_buffer[0];
      m_packet.blank = m_buffer[1];
      m_packet.command = GetBe32(&m_buffer[2]);
      m_packet.attempt = m_buffer[6];
      m_announced = GetBe32(&m_buffer[7]);
      // The header is refused here, in the hunt state, so the oversized packet's payload bytes are
      // scanned as strays.
      if (m_announced > kMaxPacketPayload) return Event::kTooLong;
      std::size_t carried = m_announced;
      if (m_packet.type == kPacketData && m_packet.blank != 0 && carried > 4) carried = 4;
      m_buffer.clear();
      // Bytes still expected are the carried payload plus its 4-byte CRC; for example, a blank
      // data packet announcing 1000 bytes needs 8.
      m_need = carried + 4;
      m_state = State::kPayload;
      return Event::kNone;
    }

    case State::kPayload: {
      m_buffer.push_back(byte);
      if (m_buffer.size() < m_need) return Event::kNone;
      m_state = State::kHunt;
      const std::size_t carried = m_need - 4;
      if (WireCrc(std::span(m_buffer).first(carried)) != GetBe32(&m_buffer[carried])) return Event::kBadPayloadCrc;
      m_packet.payload.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(carried));
      // This expands to the announced length; for a blank packet the untransmitted bytes become
      // 0xFF, otherwise the resize changes nothing.
      m_packet.payload.resize(m_announced, 0xFF);
      return Event::kPacket;
    }
  }
  return Event::kNone;
}

std::size_t PacketScanner::Reset() {
  std::size_t dropped = 0;
  if (m_state == State::kHunt) {
    m_strays.insert(m_strays.end(), kMagic, kMagic + m_matched);
  } else {
    // The dropped count includes the 4 magic bytes and, once in the payload, the 15 header bytes;
    // for example, 3 payload bytes buffered gives 4 + 15 + 3 = 22.
    dropped = 4 + (m_state == State::kPayload ? kPacketHeaderSize - 4 : 0) + m_buffer.size();
  }
  m_matched = 0;
  m_state = State::kHunt;
  m_buffer.clear();
  return dropped;
}

}  // namespace stbsim
