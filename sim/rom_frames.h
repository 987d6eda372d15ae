// The boot loader's byte-coded frames, from the box's side. Pure, byte-fed.
//
//   Write block  0x40+n, address (4, little-endian), then 2^n data bytes
//   Read block   0x30+n, address (4, little-endian); the box answers 2^n bytes
//   Run          0x50, address (4, little-endian)
//   Sync         0x60, echoed by the box
// n is 0..15. Any other first byte is not a frame and is reported on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stbsim {

// The loader's sync byte. The protocol program never echoes it: a run of
// them outside packets is the host synchronising with the loader.
constexpr std::uint8_t kSyncByte = 0x60;

struct RomFrame {
  enum class Kind { kSync, kWrite, kRead, kRun, kUnknown };
  Kind kind = Kind::kUnknown;
  std::uint8_t code = 0;  // the first byte
  std::uint32_t address = 0;
  std::uint32_t length = 0;  // block length of a Write or Read
  std::vector<std::uint8_t> data;
};

class RomFrameParser {
 public:
  // Feeds one byte; true when a frame (or an unknown byte) is complete in
  // Frame().
  bool Feed(std::uint8_t byte);
  bool Partial() const { return m_have > 0; }
  // True while the 5-byte header of a frame is incomplete.
  bool InHeader() const { return m_have > 0 && m_have < 5; }
  // Drops a partial frame; returns how many bytes it had.
  std::size_t Drop();
  const RomFrame& Frame() const { return m_frame; }

 private:
  RomFrame m_frame;
  std::uint8_t m_header[5] = {};
  std::size_t m_have = 0;  // bytes of the current frame taken so far
};

}  // namespace stbsim
