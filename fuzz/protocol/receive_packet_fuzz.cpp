// ReceivePacket fed from a scripted source on a fake clock (time limits
// expire at once). Each input is used twice: as raw line bytes, and as the
// fields of one packet framed with correct CRCs behind a little noise, so
// the payload and blank paths are reached without guessing checksums.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "protocol/packet.h"
#include "support/scripted_box.h"
#include "support/scripted_byte_source.h"

using namespace stbflash;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReceiveAll(std::vector<std::uint8_t> line) {
  ScriptedByteSource source(std::move(line));
  // On the heap, so that any write past the record lands in a red zone.
  auto packet = std::make_unique<Packet>();
  for (int i = 0; i < 64; ++i) {
    const std::size_t before = source.Consumed();
    const ResultCode result = ReceivePacketFrom(source, *packet, 100);
    Check(result == kSuccess || (result >= kNoPacket && result <= kDataCrcError));
    if (result == kSuccess) {
      Check(packet->length <= kMaxPayload);
      if (packet->type == kPacketData && packet->blank != 0) {
        for (std::uint32_t j = 4; j < packet->length; ++j) Check(packet->payload[j] == 0xFF);
      }
    }
    if (result == kNoPacket) break;
    Check(source.Consumed() > before);
  }
}

// Input: noise count, type, blank, attempt, length (2 bytes, so lengths
// around the 2044 limit come up), then noise and payload. Framed with the
// simulator's codec, so the CRCs are the box's, not the host's.
std::vector<std::uint8_t> Framed(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return {};
  const std::size_t noise = data[0] % 8;
  const std::uint8_t type = data[1] % 5;
  const std::uint8_t blank = data[2] & 1;
  const std::uint8_t attempt = data[3];
  const std::uint32_t length = (std::uint32_t(data[4]) << 8 | (size > 5 ? data[5] : 0)) % 2304;
  data += 6 > size ? size : 6;
  size -= 6 > size ? size : 6;

  const std::size_t sent = (type == kPacketData && blank) ? 4 : length;
  std::vector<std::uint8_t> payload(sent);
  for (std::size_t i = 0; i < sent; ++i) payload[i] = size > 0 ? data[i % size] : 0;
  return stbtest::Concat(std::vector<std::uint8_t>(data, data + (noise < size ? noise : size)),
                         stbtest::Frame(type, blank, 7, attempt, length, payload));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReceiveAll(std::vector<std::uint8_t>(data, data + size));
  ReceiveAll(Framed(data, size));
  return 0;
}
