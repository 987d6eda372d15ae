/*
 * Acts as the test-side host for the simulated box. The frame builders encode the boot loader's
 * write, read and run headers. SimHost owns a RawLine at 115200 baud, runs the comtest echo
 * handshake and then speaks the packet protocol. SendCommand starts a new command number and
 * RepeatCommand resends it with a higher attempt; Data, Request and Status stamp whichever command
 * and attempt are current, so they belong after a SendCommand. Receive keeps unconsumed line bytes
 * in m_pending between calls and moves scanner strays into m_strays, and SendStream and ReadDump
 * build their request-and-wait loops on it.
 */
#include "sim_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sim/sim_engine.h"

namespace simtest {

using stbsim::GetBe32;
using stbsim::WirePacket;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes bits 16..23 of a linear congruential state. Odd-numbered 4 KiB blocks (bytes 4096..8191,
// 12288..16383, and so on) are 0xFF, though the state still advances through them.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Every other 4 KiB block stays erased.
    out[i] = ((i / 4096) % 2 == 1) ? 0xFF : static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

Bytes WriteFrame(std::uint32_t address, std::span<const std::uint8_t> data) {
  unsigned n = 0;
  while ((1u << n) < data.size()) ++n;
  Bytes f(5 + data.size());
  f[0] = static_cast<std::uint8_t>(0x40 + n);
  for (int i = 0; i < 4; ++i) f[1 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  std::copy(data.begin(), data.end(), f.begin() + 5);
  return f;
}

Bytes ReadFrame(std::uint32_t address, unsigned log2Length) {
  // Header 0x30+log2Length asks for 2^log2Length bytes, so 6 reads 64; the address follows
  // little-endian.
  return {static_cast<std::uint8_t>(0x30 + log2Length), static_cast<std::uint8_t>(address),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 24)};
}

Bytes RunFrame(std::uint32_t address) {
  return {0x50, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}

SimHost::SimHost(const std::string& path, int stopBits) : m_line(path, 115200, stopBits) {}

bool SimHost::Handshake(bool complement, int echoMs) {
  // Discards leftover input so the first echo read sees only the reply to 'c'.
  m_line.Purge();
  for (char c : std::string("comtest 18\r")) {
    const std::uint8_t b = static_cast<std::uint8_t>(c);
    if (!m_line.Write(std::span(&b, 1))) return false;
    Bytes echo;
    // Each byte of "comtest 18\r" must come back unchanged within echoMs before the next one is
    // sent.
    if (!m_line.Read(echo, 1, echoMs) || echo[0] != b) return false;
  }
  const std::string banner = stbsim::kProtocolBanner;
  m_line.Write(banner);
  Bytes answer;
  if (!m_line.Read(answer, banner.size(), echoMs + 200)) return false;
  for (std::size_t i = 0; i < banner.size(); ++i) {
    // With complement set, each banner byte must return bitwise inverted.
    const std::uint8_t want = complement ? static_cast<std::uint8_t>(~banner[i]) : static_cast<std::uint8_t>(banner[i]);
    if (answer[i] != want) return false;
  }
  return true;
}

void SimHost::Send(const WirePacket& packet) { m_line.Write(stbsim::EncodePacket(packet)); }

bool SimHost::Receive(WirePacket& packet, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t used = 0;
    bool found = false;
    // Stops at the first complete packet, so bytes after it stay pending for the next call.
    while (used < m_pending.size() && !found) {
      found = m_scanner.Feed(m_pending[used++]) == stbsim::PacketScanner::Event::kPacket;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    auto& strays = m_scanner.Strays();
    m_strays.insert(m_strays.end(), strays.begin(), strays.end());
    strays.clear();
    if (found) {
      packet = m_scanner.Packet();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // Reached only when every pending byte was consumed, so replacing m_pending loses nothing.
    m_pending = m_line.ReadSome(8192, static_cast<int>(left));
  }
}

void SimHost::SendCommand(const std::string& line) {
  ++m_command;
  m_attempt = 0;
  WirePacket p;
  p.type = stbsim::kPacketCommand;
  p.command = m_command;
  p.payload = Text(line);
  Send(p);
}

void SimHost::RepeatCommand(const std::string& line) {
  ++m_attempt;
  WirePacket p;
  p.type = stbsim::kPacketCommand;
  p.command = m_command;
  p.attempt = m_attempt;
  p.payload = Text(line);
  Send(p);
}

bool SimHost::Command(const std::string& line, std::uint8_t& status, std::uint32_t& value, int timeoutMs) {
  SendCommand(line);
  WirePacket answer;
  if (!Receive(answer, timeoutMs)) return false;
  // A reply counts only if it is a status for the current command with 5 payload bytes: the
  // status, then a big-endian value.
  if (answer.type != stbsim::kPacketStatus || answer.command != m_command || answer.payload.size() != 5) return false;
  status = answer.payload[0];
  value = GetBe32(&answer.payload[1]);
  return true;
}

WirePacket SimHost::Data(std::uint32_t number, std::span<const std::uint8_t> data) const {
  return stbsim::MakeDataPacket(m_command, m_attempt, number, data);
}

WirePacket SimHost::Request(std::uint32_t number) const {
  WirePacket p;
  p.type = stbsim::kPacketRequest;
  p.command = m_command;
  p.attempt = m_attempt;
  p.payload.resize(4);
  stbsim::PutBe32(p.payload.data(), number);
  return p;
}

WirePacket SimHost::Status(std::uint8_t status, std::uint32_t value) const {
  return stbsim::MakeStatusPacket(m_command, m_attempt, status, value);
}

bool SimHost::SendStream(std::span<const std::uint8_t> stream) {
  std::uint32_t number = 1;
  // Packets are numbered from 1 and carry 1024 bytes each. For 2500 bytes they go as 1024, 1024
  // and 452, and the acks must carry status 0, 0, 3 with values 1, 2, 3.
  for (std::size_t at = 0; at < stream.size(); at += 1024, ++number) {
    const std::size_t n = std::min<std::size_t>(1024, stream.size() - at);
    Send(Data(number, stream.subspan(at, n)));
    WirePacket ack;
    if (!Receive(ack) || ack.type != stbsim::kPacketStatus || ack.payload.size() != 5) return false;
    const bool last = at + n == stream.size();
    if (ack.payload[0] != (last ? 3 : 0) || GetBe32(&ack.payload[1]) != number) return false;
  }
  return true;
}

bool SimHost::ReadDump(Bytes& out, std::uint32_t& total, std::size_t* blankPackets) {
  out.clear();
  if (blankPackets) *blankPackets = 0;
  Send(Request(0));
  WirePacket p;
  // Request 0 is answered with packet number 0 and the big-endian total size, in an 8-byte
  // payload.
  if (!Receive(p) || p.type != stbsim::kPacketData || p.payload.size() != 8 || GetBe32(p.payload.data()) != 0)
    return false;
  total = GetBe32(&p.payload[4]);
  // Each data packet k starts with its 4-byte number, which is stripped; blank packets are still
  // appended and also counted.
  for (std::uint32_t k = 1; out.size() < total; ++k) {
    Send(Request(k));
    if (!Receive(p) || p.type != stbsim::kPacketData || GetBe32(p.payload.data()) != k) return false;
    if (p.blank && blankPackets) ++*blankPackets;
    out.insert(out.end(), p.payload.begin() + 4, p.payload.end());
  }
  // An overshoot fails, since the packets must add up to total exactly.
  return out.size() == total;
}

}  // namespace simtest
