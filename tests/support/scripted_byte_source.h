// A byte source for ReceivePacketFrom that plays back a fixed byte string on
// a fake clock: a read that cannot be served fails at once and moves the
// clock past its limit, so time limits expire without waiting.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "protocol/packet.h"

using namespace stbflash;

class ScriptedByteSource final : public PacketByteSource {
 public:
  ScriptedByteSource(const std::uint8_t* data, std::size_t size) : m_data(data, data + size) {}
  explicit ScriptedByteSource(std::vector<std::uint8_t> bytes) : m_data(std::move(bytes)) {}

  bool ReadExact(void* buffer, std::size_t count, std::uint32_t limitMs) override {
    limits.push_back(limitMs);
    if (m_data.size() - m_pos < count || (limitMs == 0 && count > 0)) {
      m_now += limitMs;
      return false;
    }
    if (count > 0) std::memcpy(buffer, m_data.data() + m_pos, count);
    m_pos += count;
    return true;
  }
  std::uint32_t TickMs() override { return m_now; }

  std::size_t Consumed() const { return m_pos; }
  std::uint32_t Now() const { return m_now; }
  // Every limit asked for, in order.
  std::vector<std::uint32_t> limits;

 private:
  std::vector<std::uint8_t> m_data;
  std::size_t m_pos = 0;
  std::uint32_t m_now = 0xFFFFFF00;  // the tick wraps during a receive, on purpose
};
