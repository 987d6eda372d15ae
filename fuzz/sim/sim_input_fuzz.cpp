// Everything a host can send the simulated box, through its parsers: the
// packet scanner, the loader's frame parser and the "-z" stream unpacker.
// Also: whatever packet the box encodes, the scanner reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/lzma_image.h"
#include "sim/rom_frames.h"
#include "sim/wire_packet.h"

// Each input is checked three separate ways. Every byte goes through both parsers. Bytes 0 and 1
// announce an unpacked size for the rest of the input. The first eight bytes and the rest form a
// packet that must come back unchanged after EncodePacket and a fresh scanner.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stbsim;
  PacketScanner scanner;
  RomFrameParser rom;
  for (std::size_t i = 0; i < size; ++i) {
    if (scanner.Feed(data[i]) == PacketScanner::Event::kPacket) {
      const WirePacket& p = scanner.Packet();
      // A decoded packet whose payload is larger than kMaxPacketPayload aborts, which turns the
      // breach into a fuzzer crash.
      if (p.payload.size() > kMaxPacketPayload) std::abort();
    }
    // Clearing the strays once they pass 64 keeps a long input from growing that buffer without
    // limit.
    if (scanner.Strays().size() > 64) scanner.Strays().clear();
    if (rom.Feed(data[i])) {
      const RomFrame& f = rom.Frame();
      if (f.kind == RomFrame::Kind::kWrite && f.data.size() != f.length) std::abort();
    }
  }
  scanner.Reset();

  if (size >= 2) {
    std::vector<std::uint8_t> out;
    std::string why;
    // The size is big-endian: bytes 0x01 0x00 announce 256 unpacked bytes.
    const std::uint32_t expected = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
    if (UnpackLzmaAlone({data + 2, size - 2}, expected, out, why) && out.size() != expected) std::abort();
  }

  // Since the payload is the bytes from 8 onward, this bound keeps the encoded packet within what
  // the scanner accepts.
  if (size >= 8 && size - 8 <= kMaxPacketPayload) {
    WirePacket p;
    p.type = data[0] & 3;
    // A packet is marked blank only when it is a data packet with at least four payload bytes.
    p.blank = (p.type == kPacketData && (data[1] & 1) && size >= 12) ? 1 : 0;
    p.command = GetBe32(data + 2);
    p.attempt = data[6];
    p.payload.assign(data + 8, data + size);
    // The first four payload bytes stay as they are; every byte after them becomes 0xFF, like the
    // erased data the dump path marks blank.
    if (p.blank) std::fill(p.payload.begin() + 4, p.payload.end(), 0xFF);
    PacketScanner back;
    PacketScanner::Event last = PacketScanner::Event::kNone;
    for (std::uint8_t b : EncodePacket(p)) last = back.Feed(b);
    if (last != PacketScanner::Event::kPacket) std::abort();
    const WirePacket& q = back.Packet();
    if (q.type != p.type || q.blank != p.blank || q.command != p.command || q.attempt != p.attempt ||
        q.payload != p.payload)
      std::abort();
  }
  return 0;
}
