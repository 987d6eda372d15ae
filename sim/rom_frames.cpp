/*
 * Turns the loader's byte stream into frames one byte at a time. Feed keeps the first byte and the
 * four little-endian address bytes in m_header, then, for a Write only, collects the data block,
 * and returns true once Frame() holds a whole frame. A sync or unrecognised first byte is a
 * complete frame by itself. Drop abandons a frame whose bytes stopped coming.
 */
#include "sim/rom_frames.h"

namespace stbsim {

bool RomFrameParser::Feed(std::uint8_t byte) {
  if (m_have == 0) {
    m_frame = RomFrame{};
    m_frame.code = byte;
    if (byte == kSyncByte) {
      m_frame.kind = RomFrame::Kind::kSync;
      return true;
    }
    if (byte >= 0x40 && byte <= 0x4F) {
      m_frame.kind = RomFrame::Kind::kWrite;
    } else if (byte >= 0x30 && byte <= 0x3F) {
      m_frame.kind = RomFrame::Kind::kRead;
    } else if (byte == 0x50) {
      m_frame.kind = RomFrame::Kind::kRun;
    } else {
      m_frame.kind = RomFrame::Kind::kUnknown;
      return true;
    }
    // A Run carries no block, so its length stays 0; for the others the low nibble n gives 2^n
    // bytes, e.g. 0x43 gives 8.
    if (m_frame.kind != RomFrame::Kind::kRun) m_frame.length = 1u << (byte & 0x0F);
    m_header[0] = byte;
    m_have = 1;
    return false;
  }
  if (m_have < 5) {
    m_header[m_have++] = byte;
    if (m_have < 5) return false;
    m_frame.address = std::uint32_t{m_header[1]} | (std::uint32_t{m_header[2]} << 8) |
                      (std::uint32_t{m_header[3]} << 16) | (std::uint32_t{m_header[4]} << 24);
    // Read and Run end with the address, so m_have returns to 0 and the next byte starts a new
    // frame.
    if (m_frame.kind != RomFrame::Kind::kWrite) {
      m_have = 0;
      return true;
    }
    m_frame.data.reserve(m_frame.length);
    return false;
  }
  m_frame.data.push_back(byte);
  ++m_have;
  if (m_frame.data.size() < m_frame.length) return false;
  m_have = 0;
  return true;
}

std::size_t RomFrameParser::Drop() {
  const std::size_t dropped = m_have;
  m_have = 0;
  m_frame = RomFrame{};
  return dropped;
}

}  // namespace stbsim
