// The box played by a test on the far side of a pty: the packets it sends,
// the packets it reads from the host, and a peer thread that answers the
// host as the test scripts it.
//
// All framing here is the simulator's own codec (sim/wire_packet.h, its CRC
// in sim/wire_crc.h), never the host's, so a framing mistake in the host
// cannot be mirrored by its tests; tests/sim/wire_test.cpp pins that codec
// to literal bytes.
//
//   PtyPair pty;
//   ScriptedBox box(pty, [](const BoxPacket& p) {
//     return StatusFrame(p.number, 0, 0);  // accept everything
//   });
//   PortOpen(box.UseAsPort(), 115200, kParityEven, 1);
//   ...
//   std::vector<BoxPacket> sent = box.Stop();  // what the host sent, in order
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/wire_packet.h"
#include "support/pty_pair.h"

namespace stbtest {

using Bytes = std::vector<std::uint8_t>;

// Packets as the box sends them. Types and status values are the wire's
// numbers (command 0, data 1, request 2, status 3).

// Any header, followed by the bytes actually sent and their CRC: a length
// that does not match the bytes, a blank flag on any type, any attempt.
Bytes Frame(std::uint8_t type, std::uint8_t blank, std::uint32_t number, std::uint8_t attempt, std::uint32_t length,
            const Bytes& sent);
// A well-formed packet carrying `payload`.
Bytes Frame(std::uint8_t type, std::uint32_t number, const Bytes& payload, std::uint8_t attempt = 0);
Bytes StatusFrame(std::uint32_t number, std::uint8_t status, std::uint32_t value);
// Data packet: the packet number, then the bytes.
Bytes DataFrame(std::uint32_t number, std::uint32_t packetNumber, const Bytes& data);
Bytes TextFrame(std::uint32_t number, std::uint32_t packetNumber, const std::string& text);
// Blank data packet announcing `length` payload bytes (the packet number
// and length - 4 erased bytes): only the packet number goes on the line,
// 27 bytes in all.
Bytes BlankFrame(std::uint32_t number, std::uint32_t packetNumber, std::uint32_t length);
Bytes Concat(Bytes a, const Bytes& b);
// Appends `value` big-endian, as every number on the wire.
void PutBe32(Bytes& out, std::uint32_t value);

// A packet the host sent, as the box read it.
struct BoxPacket {
  std::uint8_t type = 0;
  std::uint8_t blank = 0;
  std::uint32_t number = 0;
  std::uint8_t attempt = 0;
  Bytes payload;

  std::string Text() const { return std::string(payload.begin(), payload.end()); }
  // The big-endian number at `at` of the payload; 0xFFFFFFFF past its end.
  std::uint32_t Be32(std::size_t at) const;
};

// One packet the host sent, read off the pty byte by byte, if it starts
// within timeoutMs. The host sends nothing between packets, so there is no
// hunt: a stray byte, a damaged packet or one cut short gives false.
bool ReadHostPacket(PtyPair& pty, BoxPacket& out, int timeoutMs);

class ScriptedBox {
 public:
  // Gets each piece of bytes as the host's writes arrive; returns the bytes
  // to answer (none: stay silent). For the line before packets: the
  // handshake's echo and banner.
  using RawHandler = std::function<Bytes(const Bytes& received)>;
  // Gets each packet the host sent, cut out of the line by the simulator's
  // scanner; returns the bytes to answer.
  using PacketHandler = std::function<Bytes(const BoxPacket& packet)>;

  // The box on `pty` (which must outlive it), or on a pty of its own.
  ScriptedBox(PtyPair& pty, RawHandler handler);
  ScriptedBox(PtyPair& pty, PacketHandler handler);
  explicit ScriptedBox(RawHandler handler);
  explicit ScriptedBox(PacketHandler handler);
  ~ScriptedBox();
  ScriptedBox(const ScriptedBox&) = delete;
  ScriptedBox& operator=(const ScriptedBox&) = delete;

  // Answers the n-th packet with replies[n], then nothing.
  static PacketHandler Script(std::vector<PacketHandler> replies);

  bool Ready() const { return m_pty.Ok(); }
  PtyPair& Pty() { return m_pty; }
  // Puts the pty first in the port table; returns its port number.
  int UseAsPort() const { return m_pty.UseAsPort(); }
  const std::string& DevicePath() const { return m_pty.DevicePath(); }

  // What the box has taken from the host so far (packet boxes): the intact
  // packets in order, the bytes outside packets, and how many packets were
  // dropped for a failed CRC or a length above the box's 2044 bytes.
  std::vector<BoxPacket> Received() const;
  Bytes Strays() const;
  int Damaged() const;
  // Ends the peer thread (later bytes from the host stay unread) and
  // returns Received(). The handler is no longer called once this returns.
  std::vector<BoxPacket> Stop();

 private:
  // On *pty, or on a pty of its own when pty is null.
  ScriptedBox(PtyPair* pty, RawHandler raw, PacketHandler packets);
  void Run();
  Bytes TakePackets(const Bytes& received);

  std::unique_ptr<PtyPair> m_ownPty;
  PtyPair& m_pty;
  RawHandler m_raw;
  PacketHandler m_packets;
  stbsim::PacketScanner m_scanner;  // the peer thread's
  mutable std::mutex m_mutex;
  std::vector<BoxPacket> m_received;
  Bytes m_strays;
  int m_damaged = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Replies for ScriptedBox::Script.
ScriptedBox::PacketHandler Silent();
ScriptedBox::PacketHandler Answer(std::uint8_t status, std::uint32_t value = 0);

}  // namespace stbtest
