// The protocol program's line: its console (echo, "comtest 18" and the
// banner handshake, the run of sync bytes that resets the box), the packets
// it takes and which dialogue each belongs to, and every packet it sends.
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/command_words.h"
#include "sim/sim_engine.h"

namespace stbsim {
namespace {

using Ms = std::chrono::milliseconds;

// What the "rx" and "tx" trace lines show of a packet's payload: a status
// packet's status and value, a data or request packet's number, and for the
// packets the box sends, the blank flag (a host's is refused on arrival).
std::string PacketDetail(const WirePacket& p, bool sent) {
  char detail[64] = "";
  if (p.type == kPacketStatus && p.payload.size() == 5) {
    std::snprintf(detail, sizeof detail, " status=%u value=%u", p.payload[0], GetBe32(&p.payload[1]));
  } else if ((p.type == kPacketData || p.type == kPacketRequest) && p.payload.size() >= 4) {
    if (sent) {
      std::snprintf(detail, sizeof detail, " num=%u blank=%u", GetBe32(p.payload.data()), p.blank);
    } else {
      std::snprintf(detail, sizeof detail, " num=%u", GetBe32(p.payload.data()));
    }
  }
  return detail;
}

}  // namespace

bool SimEngine::RunProtocol() {
  PacketScanner scanner;
  Clock::time_point last{};
  auto flushStrays = [&](Clock::time_point arrival) {
    std::vector<std::uint8_t> strays;
    strays.swap(scanner.Strays());
    for (std::uint8_t b : strays) {
      if (m_state.load() != SimState::kProtocol) break;
      HandleConsoleByte(b, arrival);
    }
  };
  while (m_state.load() == SimState::kProtocol && !m_exit) {
    Clock::time_point deadline = Clock::time_point::max();
    if (scanner.MidPacket()) deadline = last + Ms(kPacketSilenceMs);
    // A lone 'H' that is not followed soon is console input after all.
    if (scanner.HoldingMagic()) deadline = last + Ms(50);
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    const SimLine::Got got = m_line.Next(byte, arrival, deadline);
    if (got == SimLine::Got::kStop) return false;
    if (got == SimLine::Got::kTimeout || got == SimLine::Got::kPurge) {
      if (scanner.MidPacket()) {
        const std::size_t n = scanner.Reset();
        m_trace.Line("rx drop partial-packet bytes=%zu reason=%s", n,
                     got == SimLine::Got::kPurge ? "purge" : "silence");
      } else {
        scanner.Reset();
      }
      flushStrays(Clock::now());
      continue;
    }
    last = arrival;
    const PacketScanner::Event event = scanner.Feed(byte);
    flushStrays(arrival);
    if (m_state.load() != SimState::kProtocol) break;
    switch (event) {
      case PacketScanner::Event::kNone:
        break;
      case PacketScanner::Event::kPacket:
        HandlePacket(scanner.Packet());
        break;
      case PacketScanner::Event::kBadHeaderCrc:
        m_trace.Line("rx bad header-crc");
        break;
      case PacketScanner::Event::kBadPayloadCrc:
        m_trace.Line("rx bad payload-crc type=%s cmd=%u len=%u", PacketTypeName(scanner.Packet().type),
                     scanner.Packet().command, scanner.AnnouncedLength());
        break;
      case PacketScanner::Event::kTooLong:
        m_trace.Line("rx refused length=%u above=%zu", scanner.AnnouncedLength(), kMaxPacketPayload);
        break;
    }
  }
  return true;
}

void SimEngine::HandleConsoleByte(std::uint8_t byte, Clock::time_point arrival) {
  if (byte == kSyncByte) {
    // Sync bytes are never echoed here (the host would take the echo for
    // the loader's). A run of them means the host is synchronising with the
    // boot loader: the operator resets the box, as the host's screen asks.
    if (++m_syncRun < kSyncRunForReset) return;
    m_syncRun = 0;
    m_trace.Line("protocol sync-bytes operator-reset-in-ms=%u", m_options.resetAfterMs);
    m_resetAt = arrival + Ms(m_options.resetAfterMs);
    EnterState(SimState::kOff, "sync-bytes");
    return;
  }
  m_syncRun = 0;
  // The program's console echoes what it is typed, byte by byte.
  m_line.Write(std::span(&byte, 1));
  if (byte != '\r') {
    if (m_consoleLine.size() < 256) m_consoleLine.push_back(byte);
    return;
  }
  HandleConsoleLine();
  m_consoleLine.clear();
}

void SimEngine::HandleConsoleLine() {
  const std::string line(m_consoleLine.begin(), m_consoleLine.end());
  m_trace.Line("console line=%s", QuoteText(m_consoleLine).c_str());
  const std::vector<std::string> words = SplitWords(line);
  std::uint64_t count = 0;
  if (words.size() != 2 || words[0] != "comtest" || !ParseDecimal(words[1], 255, count)) {
    if (!line.empty()) m_trace.Line("console unknown line=%s", QuoteText(m_consoleLine).c_str());
    return;
  }
  const bool lineOk = LineCheck(false, "handshake");
  // The banner follows; the host waits 200 ms before sending it.
  std::vector<std::uint8_t> banner;
  const Clock::time_point deadline = Clock::now() + Ms(kBannerWaitMs);
  while (banner.size() < count) {
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    const SimLine::Got got = m_line.Next(byte, arrival, deadline);
    if (got == SimLine::Got::kStop) return;
    if (got == SimLine::Got::kTimeout) break;
    if (got == SimLine::Got::kByte) banner.push_back(byte);
  }
  const std::uint32_t n = m_faults.CountBanner();
  const std::size_t bannerLength = sizeof kProtocolBanner - 1;
  if (banner.size() != bannerLength || std::memcmp(banner.data(), kProtocolBanner, bannerLength) != 0) {
    m_trace.Line("handshake banner=%s refused", QuoteText(banner).c_str());
    return;
  }
  if (!lineOk) return;
  if (m_faults.WithholdBanner(n)) return;
  m_line.Write(m_faults.BannerAnswer(banner));
  m_handshakeDone = true;
  m_trace.Line("handshake answered=%s", m_faults.ComplementsBanner() ? "complement" : "same");
}

void SimEngine::HandlePacket(const WirePacket& p) {
  m_trace.Line("rx %s cmd=%u attempt=%u len=%zu%s%s%s", PacketTypeName(p.type), p.command, p.attempt, p.payload.size(),
               PacketDetail(p, false).c_str(), p.type == kPacketCommand ? " text=" : "",
               p.type == kPacketCommand ? QuoteText(p.payload).c_str() : "");
  if (!m_handshakeDone) {
    m_trace.Line("rx ignored reason=no-handshake");
    return;
  }
  if (p.blank != 0) {
    m_trace.Line("rx ignored reason=blank-flag-from-host");
    return;
  }
  const bool inDialogue = m_dialogue != Dialogue::kNone && p.command == m_dialogueCommand;
  switch (p.type) {
    case kPacketCommand:
      HandleCommand(p);
      return;
    case kPacketData:
      if (inDialogue && m_dialogue == Dialogue::kTransfer) {
        HandleTransferData(p);
        return;
      }
      break;
    case kPacketRequest:
      if (p.payload.size() != 4) {
        m_trace.Line("rx ignored reason=request-length");
        return;
      }
      if (inDialogue && m_dialogue == Dialogue::kTransfer) {
        SendTransferState(p);
        return;
      }
      if (inDialogue && m_dialogue == Dialogue::kDump) {
        HandleDumpRequest(p);
        return;
      }
      break;
    case kPacketStatus:
      if (inDialogue && p.payload.size() == 5 && p.payload[0] == 4) {
        m_trace.Line("dialogue cancelled-by-host %s", m_dialogue == Dialogue::kTransfer ? "transfer" : "dump");
        if (m_dialogue == Dialogue::kTransfer) m_imageState = ImageState::kNone;
        m_dialogue = Dialogue::kNone;
        return;
      }
      break;
    default:
      break;
  }
  m_trace.Line("rx ignored reason=%s", m_dialogue == Dialogue::kNone ? "no-dialogue"
                                       : !inDialogue                 ? "other-command-number"
                                                                     : "unexpected-type");
}

void SimEngine::SendAck(const WirePacket& to, std::uint8_t status, std::uint32_t value) {
  if (m_faults.DropAck(to, status, value)) return;
  SendPacket(MakeStatusPacket(to.command, to.attempt, status, value));
}

void SimEngine::SendPacket(const WirePacket& packet) {
  const FaultInjector::Outgoing out = m_faults.Shape(packet);
  if (!out.garbage.empty()) m_line.Write(out.garbage);
  m_trace.Line("tx %s n=%u cmd=%u attempt=%u len=%zu%s", PacketTypeName(packet.type), out.n, packet.command,
               packet.attempt, packet.payload.size(), PacketDetail(packet, true).c_str());
  m_line.Write(out.wire);
}

}  // namespace stbsim
