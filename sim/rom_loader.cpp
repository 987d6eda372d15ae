// The ROM boot loader: its frames on the line (with the gap and purge rules
// that keep a wake-up burst from swallowing the sync bytes), the sync echo,
// and what Write, Read and Run do to the box's memory.
#include <cstring>

#include "sim/rom_frames.h"
#include "sim/sim_engine.h"

namespace stbsim {
namespace {

using Ms = std::chrono::milliseconds;

}  // namespace

bool SimEngine::RunRom() {
  RomFrameParser parser;
  Clock::time_point last{};
  // The longest silence allowed inside one frame: the frame gap option while the header is
  // incomplete, kFrameDataGapMs within a Write's block. Each is widened by one character time, so
  // a paced byte that arrives on schedule is not counted as late.
  auto gapLimit = [&] {
    const auto charTime = std::chrono::nanoseconds(m_line.CharacterNs());
    return std::chrono::duration_cast<Clock::duration>(
        (parser.InHeader() ? Ms(m_options.frameGapMs) : Ms(kFrameDataGapMs)) + charTime);
  };
  auto drop = [&](const char* reason) {
    const std::size_t n = parser.Drop();
    m_trace.Line("rom drop partial-frame bytes=%zu reason=%s", n, reason);
  };
  while (m_state.load() == SimState::kRom) {
    // Only a partial frame has a deadline; between frames the loader waits without limit.
    const Clock::time_point deadline = parser.Partial() ? last + gapLimit() : Clock::time_point::max();
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    switch (m_line.Next(byte, arrival, deadline)) {
      case SimLine::Got::kStop:
        return false;
      case SimLine::Got::kTimeout:
        if (parser.Partial()) drop("gap");
        break;
      case SimLine::Got::kPurge:
        // The host discarded what it had not yet delivered: a frame still
        // open now has lost its tail.
        if (parser.Partial()) drop("purge");
        break;
      case SimLine::Got::kByte:
        // Next can return a byte it first read after the deadline had passed, stamped with that
        // later arrival, so the gap is checked again here. A frame whose tail came too late is
        // dropped before the byte is fed, and the byte then starts a new frame.
        if (parser.Partial() && arrival - last > gapLimit()) drop("gap");
        last = arrival;
        if (parser.Feed(byte)) HandleRomFrame(parser.Frame());
        break;
    }
  }
  return true;
}

void SimEngine::HandleRomFrame(const RomFrame& frame) {
  switch (frame.kind) {
    case RomFrame::Kind::kSync: {
      // The sync is counted before the line check, so a sync that the check refuses still advances
      // the number passed to SyncEcho.
      const std::uint32_t n = m_faults.CountSync();
      // The loader expects two stop bits; with strictLine off, a mismatch is only traced and the
      // echo still goes out.
      if (!LineCheck(true, "sync")) return;
      const std::optional<std::uint8_t> echo = m_faults.SyncEcho(n, kSyncByte);
      // When SyncEcho gives no value, nothing is sent back and the host sees no echo.
      if (!echo) return;
      // Traced before the answer leaves, so a host holding the answer
      // finds the line (as for packets).
      m_trace.Line("rom sync echo=%02x", *echo);
      m_line.Write(std::span(&*echo, 1));
      return;
    }
    case RomFrame::Kind::kWrite: {
      // Readiness is read before the write, so the trace can tell whether this write was the one
      // that readied the SDRAM through a register.
      const bool wasReady = m_memory.SdramReady();
      const std::size_t ignored = m_memory.Write(frame.address, frame.data);
      m_trace.Line("rom write addr=%08x len=%u data=%s%s", frame.address, frame.length, HexBytes(frame.data).c_str(),
                   ignored ? " ignored=sdram-not-ready" : "");
      if (!wasReady && m_memory.SdramReady()) m_trace.Line("rom sdram ready by=register");
      return;
    }
    case RomFrame::Kind::kRead: {
      // A read of SDRAM before it is ready is still answered with whatever Read returns; only the
      // trace flags it as garbage.
      const std::vector<std::uint8_t> data = m_memory.Read(frame.address, frame.length);
      m_trace.Line("rom read addr=%08x len=%u data=%s%s", frame.address, frame.length, HexBytes(data).c_str(),
                   (SimMemory::InSdram(frame.address) && !m_memory.SdramReady()) ? " garbage=sdram-not-ready" : "");
      m_line.Write(data);
      return;
    }
    case RomFrame::Kind::kRun: {
      const std::uint32_t a = frame.address;
      const bool code = m_memory.Written(a, 4);
      // A Run at either image address does not leave the loader: with code written there it only
      // marks the SDRAM ready, and frames keep coming to RunRom.
      if (a == kSdramImageAddress || a == kLoaderImageAddress) {
        if (!code) {
          m_trace.Line("rom run addr=%08x result=off reason=no-code", a);
          EnterState(SimState::kOff, "run-without-code");
          return;
        }
        m_memory.SetSdramReady();
        m_trace.Line("rom run addr=%08x result=sdram-ready", a);
        return;
      }
      // Anywhere else, a Run needs code at the address and kUpgradeMode in the mode byte; either
      // one missing sends the box to OFF.
      const std::uint8_t mode = m_memory.Read(kModeByteAddress, 1)[0];
      if (!code || mode != kUpgradeMode) {
        m_trace.Line("rom run addr=%08x result=off reason=%s mode=%02x", a, code ? "not-upgrade-mode" : "no-code",
                     mode);
        EnterState(SimState::kOff, code ? "run-not-upgrade-mode" : "run-without-code");
        return;
      }
      const std::size_t magicLength = sizeof kProtocolProgramMagic - 1;
      const std::vector<std::uint8_t> head = m_memory.Read(a, magicLength);
      // The magic only changes the trace; any code run in upgrade mode enters PROTOCOL.
      const bool known = std::memcmp(head.data(), kProtocolProgramMagic, magicLength) == 0;
      m_trace.Line("rom run addr=%08x result=protocol program=%s", a, known ? "recognised" : "unknown");
      EnterState(SimState::kProtocol, "run");
      return;
    }
    case RomFrame::Kind::kUnknown:
      m_trace.Line("rom unknown byte=%02x", frame.code);
      return;
  }
}

}  // namespace stbsim
