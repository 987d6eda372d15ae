// Packets as the box frames them, written out field by field for the peer of
// the tests (independent of BuildPacketHeader, so a mistake there shows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/crc.h"

namespace wire {

inline void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// "HEAD", type, blank, number, attempt, length, header CRC, the payload bytes
// given (for a blank packet only the packet number), payload CRC.
inline std::vector<std::uint8_t> Frame(std::uint8_t type, std::uint8_t blank, std::uint32_t number,
                                       std::uint8_t attempt, std::uint32_t length,
                                       const std::vector<std::uint8_t>& sent) {
  std::vector<std::uint8_t> out = {'H', 'E', 'A', 'D', type, blank};
  PutBe32(out, number);
  out.push_back(attempt);
  PutBe32(out, length);
  PutBe32(out, Crc32Mpeg2(out.data() + 4, 11));
  out.insert(out.end(), sent.begin(), sent.end());
  PutBe32(out, Crc32Mpeg2(sent.data(), sent.size()));
  return out;
}

inline std::vector<std::uint8_t> Frame(std::uint8_t type, std::uint32_t number,
                                       const std::vector<std::uint8_t>& payload, std::uint8_t attempt = 0) {
  return Frame(type, 0, number, attempt, std::uint32_t(payload.size()), payload);
}

inline std::vector<std::uint8_t> Status(std::uint32_t number, std::uint8_t status, std::uint32_t value) {
  std::vector<std::uint8_t> payload = {status};
  PutBe32(payload, value);
  return Frame(3, number, payload);
}

inline std::vector<std::uint8_t> BlankData(std::uint32_t number, std::uint32_t packetNumber, std::uint32_t length) {
  std::vector<std::uint8_t> sent;
  PutBe32(sent, packetNumber);
  return Frame(1, 1, number, 0, length, sent);
}

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace wire
