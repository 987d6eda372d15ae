/*
 * Decides, command by command and packet by packet, whether a configured fault applies and what
 * the answer then becomes, and writes a trace line each time one fires. The counters live in the
 * injector, so numbers run over the whole process and start at 1. Every outgoing packet passes
 * through Shape, so oversizing, corruption and leading garbage can all hit the same packet. The
 * engine calls these methods at the matching protocol steps and acts on the results; the injector
 * sends nothing itself.
 */
#include "sim/fault_injection.h"

#include <algorithm>

namespace stbsim {
namespace {

// Bytes sent by --garbage-before: stray 'H's and broken magics, so a host's
// hunt for "HEAD" is exercised and not only skipped over.
constexpr std::uint8_t kGarbage[] = {'H', 0x00, 'H', 'E', 0xFF, 'H', 'E', 'A', 0x60, 'D', 0x0D, 0x42};

}  // namespace

std::optional<std::uint8_t> FaultInjector::SyncEcho(std::uint32_t n, std::uint8_t echo) {
  // These are thresholds, not sets. withholdSync 3 withholds the echoes of sync bytes 1 to 3, and
  // withholding is checked first. With garbleSync 5 as well, bytes 4 and 5 are garbled and byte 6
  // onward echoes normally.
  if (n <= m_faults.withholdSync) {
    m_trace.Line("fault withhold-sync n=%u", n);
    return std::nullopt;
  }
  if (n <= m_faults.garbleSync) {
    m_trace.Line("fault garble-sync n=%u", n);
    return 0x9F;
  }
  return echo;
}

bool FaultInjector::WithholdBanner(std::uint32_t n) {
  // Banners 1 to withholdBanner are withheld; a setting of 0 withholds none, since CountBanner
  // numbers from 1.
  if (n > m_faults.withholdBanner) return false;
  m_trace.Line("fault withhold-banner n=%u", n);
  return true;
}

std::vector<std::uint8_t> FaultInjector::BannerAnswer(std::vector<std::uint8_t> banner) const {
  if (m_faults.complementBanner) {
    for (auto& b : banner) b = static_cast<std::uint8_t>(~b);
  }
  return banner;
}

bool FaultInjector::DropAck(const WirePacket& to, std::uint8_t status, std::uint32_t value) {
  // Every acknowledgement is counted, whether dropped or not, so the numbers in dropAcks are
  // positions among all acknowledgements.
  const std::uint32_t n = ++m_ackCount;
  if (!m_faults.dropAcks.count(n)) return false;
  m_trace.Line("fault drop-ack n=%u cmd=%u status=%u value=%u", n, to.command, status, value);
  return true;
}

FaultInjector::Outgoing FaultInjector::Shape(const WirePacket& packet) {
  Outgoing out;
  // The count covers every packet sent, so oversizePackets, corruptPackets and garbageBefore all
  // index the same sequence.
  const std::uint32_t n = out.n = ++m_packetsSent;
  if (m_faults.oversizePackets.count(n)) {
    WirePacket big = packet;
    big.blank = 0;
    // The copy is padded with zeros up to 4096 payload bytes; a longer payload would be cut to
    // 4096 by resize.
    big.payload.resize(4096, 0);
    out.wire = EncodePacket(big);
    m_trace.Line("fault oversize-packet n=%u len=%zu", n, big.payload.size());
  } else {
    out.wire = EncodePacket(packet);
  }
  if (auto it = m_faults.corruptPackets.find(n); it != m_faults.corruptPackets.end()) {
    // An offset past the end hits the last byte: on a 20-byte wire, offset 100 flips byte 19.
    // Corruption runs after oversizing, so it can land in the padding.
    const std::size_t at = std::min<std::size_t>(it->second, out.wire.size() - 1);
    out.wire[at] ^= 0xFF;
    m_trace.Line("fault corrupt-packet n=%u offset=%zu", n, at);
  }
  if (auto it = m_faults.garbageBefore.find(n); it != m_faults.garbageBefore.end()) {
    out.garbage.resize(it->second);
    // The pattern repeats: 30 bytes of garbage are the 12-byte pattern twice, then its first 6
    // bytes.
    for (std::size_t i = 0; i < out.garbage.size(); ++i) out.garbage[i] = kGarbage[i % sizeof kGarbage];
    m_trace.Line("fault garbage-before n=%u bytes=%zu", n, out.garbage.size());
  }
  return out;
}

std::optional<std::uint32_t> FaultInjector::FailCommand(const std::string& word) {
  const auto fault = m_faults.failCommands.find(word);
  if (fault == m_faults.failCommands.end()) return std::nullopt;
  // Uses are counted per word, and only for words that have a configured fault; the entry is
  // created on first use with count 0.
  auto use = std::find_if(m_failUses.begin(), m_failUses.end(), [&](const auto& u) { return u.first == word; });
  if (use == m_failUses.end()) {
    m_failUses.emplace_back(word, 0);
    use = m_failUses.end() - 1;
  }
  // A times of 0 fails every use. Otherwise uses 1 to times fail and later ones pass, so times 2
  // fails the first two and lets the third through.
  if (fault->second.times != 0 && use->second >= fault->second.times) return std::nullopt;
  ++use->second;
  m_trace.Line("fault fail-command name=%s code=%u n=%u", word.c_str(), fault->second.code, use->second);
  return fault->second.code;
}

std::optional<std::uint32_t> FaultInjector::RefuseDump(std::uint32_t num) {
  const auto& refuse = m_faults.refuseDump;
  // Only the one configured request number is refused, and it is refused every time it is asked
  // for.
  if (!refuse || refuse->first != num) return std::nullopt;
  m_trace.Line("fault refuse-dump num=%u value=%u", num, refuse->second);
  return refuse->second;
}

std::uint64_t FaultInjector::DumpTotal(std::uint64_t real) {
  if (!m_faults.dumpTotal) return real;
  m_trace.Line("fault dump-total announced=%llu real=%llu", static_cast<unsigned long long>(*m_faults.dumpTotal),
               static_cast<unsigned long long>(real));
  return *m_faults.dumpTotal;
}

bool FaultInjector::BurnSilent() {
  if (m_faults.silentBurn) m_trace.Line("fault silent-burn");
  return m_faults.silentBurn;
}

std::optional<std::uint32_t> FaultInjector::BurnQuietMs() {
  if (m_faults.burnQuietMs) m_trace.Line("fault burn-quiet ms=%u", *m_faults.burnQuietMs);
  return m_faults.burnQuietMs;
}

std::optional<std::uint32_t> FaultInjector::BurnFailCode() {
  if (m_faults.burnFailCode) m_trace.Line("fault burn-fail code=%u", *m_faults.burnFailCode);
  return m_faults.burnFailCode;
}

std::optional<std::size_t> FaultInjector::BurnCorruptIndex(std::uint64_t offset, std::size_t count) {
  const std::optional<std::uint64_t>& at = m_faults.burnCorrupt;
  // Once *at >= offset, the difference cannot wrap. With offset 4096, count 1024 and at 5000, the
  // spoiled byte is index 904.
  if (!at || *at < offset || *at - offset >= count) return std::nullopt;
  m_trace.Line("fault burn-corrupt at=%llu", static_cast<unsigned long long>(*at));
  return static_cast<std::size_t>(*at - offset);
}

std::pair<std::uint8_t, std::uint32_t> FaultInjector::BurnRepeatAnswer(std::uint8_t status, std::uint32_t value) const {
  // A configured repeat status replaces the real outcome and always comes with value 0.
  if (m_faults.burnRepeatStatus) return {*m_faults.burnRepeatStatus, 0};
  return {status, value};
}

}  // namespace stbsim
