// A minimal host for the simulator's tests: the handshake, packets and ROM
// frames written here from the wire format, on a RawLine. Packets are built
// with the simulator's encoder, which wire_test.cpp pins to literal bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "raw_line.h"
#include "sim/wire_packet.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text);
// Bytes of a deterministic pattern: erased (0xFF) runs mixed with data, so
// dumps exercise blank packets.
Bytes Pattern(std::size_t size, std::uint32_t seed);

// Boot-loader frames (addresses little-endian).
Bytes WriteFrame(std::uint32_t address, std::span<const std::uint8_t> data);  // data size a power of two
Bytes ReadFrame(std::uint32_t address, unsigned log2Length);
Bytes RunFrame(std::uint32_t address);

class SimHost {
 public:
  // Opens the line like the host's worker: one stop bit.
  explicit SimHost(const std::string& path, int stopBits = 1);
  RawLine& Line() { return m_line; }

  // "comtest 18\r" byte by byte, each echo checked, then the banner; true
  // when the answer is the banner or (complement) its complement.
  // echoMs bounds the wait for each echo and for the answer.
  bool Handshake(bool complement = false, int echoMs = 2000);

  void Send(const stbsim::WirePacket& packet);
  // The next packet within timeoutMs; bytes before its magic go to Strays().
  bool Receive(stbsim::WirePacket& packet, int timeoutMs = 3000);
  Bytes& Strays() { return m_strays; }

  // A new command (number raised, attempt 0), or the same command again.
  void SendCommand(const std::string& line);
  void RepeatCommand(const std::string& line);
  // Sends a new command and reads its status answer.
  bool Command(const std::string& line, std::uint8_t& status, std::uint32_t& value, int timeoutMs = 3000);
  std::uint32_t CommandNumber() const { return m_command; }
  std::uint8_t Attempt() const { return m_attempt; }
  void SetCommandNumber(std::uint32_t n) { m_command = n; }

  stbsim::WirePacket Data(std::uint32_t number, std::span<const std::uint8_t> data) const;
  stbsim::WirePacket Request(std::uint32_t number) const;
  stbsim::WirePacket Status(std::uint8_t status, std::uint32_t value) const;

  // Sends `stream` in 1024-byte data packets after "transfer" was accepted;
  // true when every packet was acknowledged and the last with status 3.
  bool SendStream(std::span<const std::uint8_t> stream);
  // After "dump" was accepted: requests packet 0 and then every packet;
  // the data with blank packets expanded. blankPackets counts them.
  bool ReadDump(Bytes& out, std::uint32_t& total, std::size_t* blankPackets = nullptr);

 private:
  RawLine m_line;
  stbsim::PacketScanner m_scanner;
  Bytes m_strays;
  Bytes m_pending;  // received past the last packet
  std::uint32_t m_command = 0;
  std::uint8_t m_attempt = 0;
};

}  // namespace simtest
