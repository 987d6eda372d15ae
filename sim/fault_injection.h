// Fault injection: when a fault option (--drop-ack, --corrupt-packet,
// --garbage-before, --oversize-packet, --fail-command, --silent-burn,
// --burn-quiet, --burn-fail, --burn-corrupt, --burn-repeat-status, --refuse-dump,
// --dump-total, --withhold-sync, --garble-sync, --withhold-banner,
// --complement-banner) applies, and what it does to an answer.
//
// The injector keeps the counters the options count by (over the whole life
// of the process) and writes each "fault ..." trace line at the moment its
// decision is taken; the engine carries the decision out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_options.h"
#include "sim/sim_trace.h"
#include "sim/wire_packet.h"

namespace stbsim {

class FaultInjector {
 public:
  FaultInjector(SimFaults faults, SimTrace& trace) : m_faults(std::move(faults)), m_trace(trace) {}

  // ROM loader. Every sync byte the loader sees counts, one refused for its
  // stop bits too.
  std::uint32_t CountSync() { return ++m_syncCount; }
  // The echo of sync byte `n`: none (withheld), 0x9F (garbled) or `echo`.
  std::optional<std::uint8_t> SyncEcho(std::uint32_t n, std::uint8_t echo);

  // Handshake. Every banner read counts, a wrong one too.
  std::uint32_t CountBanner() { return ++m_bannerCount; }
  bool WithholdBanner(std::uint32_t n);
  bool ComplementsBanner() const { return m_faults.complementBanner; }
  std::vector<std::uint8_t> BannerAnswer(std::vector<std::uint8_t> banner) const;

  // Packets the box sends. True when this acknowledgement (counted here) is
  // to be dropped.
  bool DropAck(const WirePacket& to, std::uint8_t status, std::uint32_t value);
  struct Outgoing {
    std::uint32_t n = 0;                // among all packets sent
    std::vector<std::uint8_t> garbage;  // sent before the packet
    std::vector<std::uint8_t> wire;     // the packet as it goes out
  };
  // Counts the packet and encodes it, oversized and corrupted as asked.
  Outgoing Shape(const WirePacket& packet);

  // Commands. The code to refuse command `word` with, counting the use.
  std::optional<std::uint32_t> FailCommand(const std::string& word);
  // The value to refuse dump request `num` with.
  std::optional<std::uint32_t> RefuseDump(std::uint32_t num);
  // The total dump packet 0 announces for a dump of `real` bytes.
  std::uint64_t DumpTotal(std::uint64_t real);

  // Burn, in the order the burn asks. The box sends nothing after its
  // acknowledgement:
  bool BurnSilent();
  // No busy status and no progress (silent, or a final report held back):
  bool BurnQuiet() const { return m_faults.silentBurn || m_faults.burnQuietMs.has_value(); }
  // How long the final report is held back:
  std::optional<std::uint32_t> BurnQuietMs();
  // The code the burn fails with, leaving the flash untouched:
  std::optional<std::uint32_t> BurnFailCode();
  // The index, within `count` bytes burned at flash `offset`, of the byte
  // to spoil.
  std::optional<std::size_t> BurnCorruptIndex(std::uint64_t offset, std::size_t count);
  // What a repeated "burn" learns once the burn has ended with `status`
  // and `value`.
  std::pair<std::uint8_t, std::uint32_t> BurnRepeatAnswer(std::uint8_t status, std::uint32_t value) const;

 private:
  SimFaults m_faults;
  SimTrace& m_trace;
  std::uint32_t m_syncCount = 0;
  std::uint32_t m_bannerCount = 0;
  std::uint32_t m_ackCount = 0;
  std::uint32_t m_packetsSent = 0;
  std::vector<std::pair<std::string, std::uint32_t>> m_failUses;
};

}  // namespace stbsim
