/*
 * Plays the box on the master side of a PtyPair. A background thread reads what the host sends and
 * answers through one of two handlers. A raw handler gets the bytes exactly as they arrive. A
 * packet handler gets one decoded packet at a time, cut out by a PacketScanner kept across reads,
 * so a packet split between two reads still decodes. Damaged packets are counted and bytes outside
 * any packet are kept as strays. Received, Strays and Damaged read that state under m_mutex while
 * the thread runs. The free functions build the frames the handlers reply with.
 */
#include "support/scripted_box.h"

#include <memory>
#include <utility>

#include "sim/wire_crc.h"

namespace stbtest {
namespace {

BoxPacket FromWire(const stbsim::WirePacket& wire) {
  BoxPacket p;
  p.type = wire.type;
  p.blank = wire.blank;
  p.number = wire.command;
  p.attempt = wire.attempt;
  p.payload = wire.payload;
  return p;
}

}  // namespace

Bytes Frame(std::uint8_t type, std::uint8_t blank, std::uint32_t number, std::uint8_t attempt, std::uint32_t length,
            const Bytes& sent) {
  // The header announces `length` whatever the size of `sent`, so a test can frame a body that
  // disagrees with its announced length. The CRC covers only `sent`.
  Bytes out = stbsim::EncodePacketHeader(type, blank, number, attempt, length);
  out.insert(out.end(), sent.begin(), sent.end());
  PutBe32(out, stbsim::WireCrc(sent));
  return out;
}

Bytes Frame(std::uint8_t type, std::uint32_t number, const Bytes& payload, std::uint8_t attempt) {
  stbsim::WirePacket packet;
  packet.type = type;
  packet.command = number;
  packet.attempt = attempt;
  packet.payload = payload;
  return stbsim::EncodePacket(packet);
}

Bytes StatusFrame(std::uint32_t number, std::uint8_t status, std::uint32_t value) {
  return stbsim::EncodePacket(stbsim::MakeStatusPacket(number, 0, status, value));
}

Bytes DataFrame(std::uint32_t number, std::uint32_t packetNumber, const Bytes& data) {
  return stbsim::EncodePacket(stbsim::MakeDataPacket(number, 0, packetNumber, data));
}

Bytes TextFrame(std::uint32_t number, std::uint32_t packetNumber, const std::string& text) {
  return DataFrame(number, packetNumber, Bytes(text.begin(), text.end()));
}

Bytes BlankFrame(std::uint32_t number, std::uint32_t packetNumber, std::uint32_t length) {
  // Framed field by field: the codec's blank packets always announce at
  // least their packet number, and a test needs shorter ones too.
  Bytes sent;
  PutBe32(sent, packetNumber);
  return Frame(stbsim::kPacketData, 1, number, 0, length, sent);
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void PutBe32(Bytes& out, std::uint32_t value) {
  std::uint8_t be[4];
  stbsim::PutBe32(be, value);
  out.insert(out.end(), be, be + 4);
}

std::uint32_t BoxPacket::Be32(std::size_t at) const {
  // Yields 0xFFFFFFFF when four bytes do not fit: with a 6-byte payload, Be32(4) needs up to byte
  // 8 and so returns 0xFFFFFFFF.
  return at + 4 <= payload.size() ? stbsim::GetBe32(payload.data() + at) : 0xFFFFFFFF;
}

bool ReadHostPacket(PtyPair& pty, BoxPacket& out, int timeoutMs) {
  stbsim::PacketScanner scanner;
  Bytes byte;
  // Only the first byte waits the caller's timeoutMs; each later byte gets 2000 ms. A fresh
  // scanner per call keeps leftovers of one call out of the next.
  for (int waitMs = timeoutMs;; waitMs = 2000) {
    if (!pty.PeerReceive(1, byte, waitMs)) return false;
    const stbsim::PacketScanner::Event event = scanner.Feed(byte[0]);
    // Any stray byte, or any scanner event other than none or a whole packet, fails the read.
    if (!scanner.Strays().empty()) return false;
    if (event == stbsim::PacketScanner::Event::kPacket) {
      out = FromWire(scanner.Packet());
      return true;
    }
    if (event != stbsim::PacketScanner::Event::kNone) return false;
  }
}

ScriptedBox::ScriptedBox(PtyPair* pty, RawHandler raw, PacketHandler packets)
    : m_ownPty(pty ? nullptr : std::make_unique<PtyPair>()),
      m_pty(pty ? *pty : *m_ownPty),
      m_raw(std::move(raw)),
      m_packets(std::move(packets)) {
  // The thread starts only on a usable pty; otherwise Stop finds nothing to join and returns an
  // empty list.
  if (m_pty.Ok()) m_thread = std::thread([this] { Run(); });
}

ScriptedBox::ScriptedBox(PtyPair& pty, RawHandler handler) : ScriptedBox(&pty, std::move(handler), nullptr) {}

ScriptedBox::ScriptedBox(PtyPair& pty, PacketHandler handler) : ScriptedBox(&pty, nullptr, std::move(handler)) {}

ScriptedBox::ScriptedBox(RawHandler handler) : ScriptedBox(nullptr, std::move(handler), nullptr) {}

ScriptedBox::ScriptedBox(PacketHandler handler) : ScriptedBox(nullptr, nullptr, std::move(handler)) {}

ScriptedBox::~ScriptedBox() { Stop(); }

ScriptedBox::PacketHandler ScriptedBox::Script(std::vector<PacketHandler> replies) {
  // The counter is shared, so copies of the returned handler advance one position. Packet n gets
  // replies[n], and every packet after the last gets no reply.
  auto next = std::make_shared<std::size_t>(0);
  return [replies = std::move(replies), next](const BoxPacket& packet) {
    const std::size_t index = (*next)++;
    return index < replies.size() ? replies[index](packet) : Bytes{};
  };
}

std::vector<BoxPacket> ScriptedBox::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

Bytes ScriptedBox::Strays() const {
  std::lock_guard lock(m_mutex);
  return m_strays;
}

int ScriptedBox::Damaged() const {
  std::lock_guard lock(m_mutex);
  return m_damaged;
}

std::vector<BoxPacket> ScriptedBox::Stop() {
  m_stop = true;
  // The thread sees m_stop after its current 10 ms receive wait and any reply it is sending. A
  // second call, as from the destructor, only returns Received().
  if (m_thread.joinable()) m_thread.join();
  return Received();
}

void ScriptedBox::Run() {
  while (!m_stop) {
    const Bytes received = m_pty.PeerReceiveSome(4096, 10);
    if (received.empty()) continue;
    // A raw handler, when set, takes precedence over packet decoding; an empty reply sends
    // nothing.
    const Bytes reply = m_raw ? m_raw(received) : TakePackets(received);
    if (!reply.empty()) m_pty.PeerSend(reply);
  }
}

Bytes ScriptedBox::TakePackets(const Bytes& received) {
  Bytes reply;
  for (std::uint8_t byte : received) {
    const stbsim::PacketScanner::Event event = m_scanner.Feed(byte);
    if (event == stbsim::PacketScanner::Event::kNone) continue;
    if (event != stbsim::PacketScanner::Event::kPacket) {
      std::lock_guard lock(m_mutex);
      ++m_damaged;
      continue;
    }
    const BoxPacket packet = FromWire(m_scanner.Packet());
    {
      std::lock_guard lock(m_mutex);
      m_received.push_back(packet);
    }
    // The handler runs outside the lock; the answers to all packets of one read are joined and
    // sent in one PeerSend.
    const Bytes answer = m_packets(packet);
    reply.insert(reply.end(), answer.begin(), answer.end());
  }
  std::lock_guard lock(m_mutex);
  m_strays.insert(m_strays.end(), m_scanner.Strays().begin(), m_scanner.Strays().end());
  // Clearing the scanner's strays after copying them records each stray byte once across reads.
  m_scanner.Strays().clear();
  return reply;
}

ScriptedBox::PacketHandler Silent() {
  return [](const BoxPacket&) { return Bytes{}; };
}

ScriptedBox::PacketHandler Answer(std::uint8_t status, std::uint32_t value) {
  // Echoes the received packet's number, so the reply matches whatever command the host sent.
  return [=](const BoxPacket& p) { return StatusFrame(p.number, status, value); };
}

}  // namespace stbtest
