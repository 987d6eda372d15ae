// The engine's frame: opening the pty, flash and trace, the loop over the
// box's states, what entering each state resets, the stop-bit and rate check
// on the line, and OFF (the old firmware, waiting for the operator's reset).
#include "sim/sim_engine.h"

namespace stbsim {
namespace {

using Ms = std::chrono::milliseconds;

}  // namespace

// m_faults is declared after m_options and m_trace, so both are already built when it is given
// them.
SimEngine::SimEngine(SimOptions options) : m_options(std::move(options)), m_faults(m_options.faults, m_trace) {}

SimEngine::~SimEngine() { Close(); }

// The trace opens first, so the rest of Open can be traced. Any failure returns false and leaves
// the reason in error.
bool SimEngine::Open(std::string& error) {
  if (!m_trace.Open(m_options.tracePath, error)) return false;
  if (!m_flash.Open(m_options.flashPath, m_options.flashSize, m_options.flashSizeGiven, error)) return false;
  if (!m_line.Open(m_options.linkPath, error)) return false;
  // Pacing has to be set before Run, because every arrival and send time is derived from
  // CharacterNs, which reads these values.
  m_line.SetPacing(m_options.pace, m_options.baud, m_options.parityBits);
  m_trace.Line("sim start slave=%s link=%s flash=%s flash-size=%llu", m_line.SlavePath().c_str(),
               m_options.linkPath.c_str(), m_options.flashPath.c_str(),
               static_cast<unsigned long long>(m_flash.Size()));
  return true;
}

void SimEngine::Close() { m_line.Close(); }

int SimEngine::Run() {
  EnterState(m_options.state, "start");
  bool go = true;
  // Each Run* returns true after it has changed the state and false on stop, so this switch then
  // runs the handler for the new state.
  while (go && !m_exit && !m_line.StopRequested()) {
    switch (m_state.load()) {
      case SimState::kOff:
        go = RunOff();
        break;
      case SimState::kRom:
        go = RunRom();
        break;
      case SimState::kProtocol:
        go = RunProtocol();
        break;
    }
  }
  m_trace.Line("sim stop");
  return 0;
}

// OFF resets nothing here, so a reset time scheduled by a run of sync bytes in the protocol
// program is kept for RunOff.
void SimEngine::EnterState(SimState state, const char* reason) {
  m_state.store(state);
  m_trace.Line("state %s reason=%s", SimStateName(state), reason);
  switch (state) {
    case SimState::kOff:
      break;
    case SimState::kRom:
      // A reset: memory and the SDRAM controller start from scratch.
      m_memory.Reset();
      // max tells RunOff that no reset is scheduled yet, so it waits for a first byte.
      m_resetAt = Clock::time_point::max();
      break;
    case SimState::kProtocol:
      m_handshakeDone = false;
      m_syncRun = 0;
      m_consoleLine.clear();
      m_last = LastCommand{};
      m_dialogue = Dialogue::kNone;
      m_addressSet = false;
      m_imageState = ImageState::kNone;
      m_image.clear();
      m_transfer = Transfer{};
      break;
  }
}

// The settings come from the slave's termios. A baud option of 0 accepts any rate. A mismatch is
// always traced but refused only with strictLine.
bool SimEngine::LineCheck(bool wantTwoStopBits, const char* what) {
  const LineSettings s = m_line.Settings();
  bool ok = s.twoStopBits == wantTwoStopBits;
  if (ok && m_options.baud != 0 && s.baud != m_options.baud) ok = false;
  if (ok) return true;
  m_trace.Line("line mismatch at=%s baud=%u stop-bits=%d expected-stop-bits=%d%s", what, s.baud, s.twoStopBits ? 2 : 1,
               wantTwoStopBits ? 2 : 1, m_options.strictLine ? " refused" : "");
  return !m_options.strictLine;
}

// ---------------------------------------------------------------- OFF

bool SimEngine::RunOff() {
  std::size_t ignored = 0;
  for (;;) {
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    // With m_resetAt at max, this waits until a byte arrives; the timeout is the operator's reset.
    const SimLine::Got got = m_line.Next(byte, arrival, m_resetAt);
    if (got == SimLine::Got::kStop) return false;
    if (got == SimLine::Got::kTimeout) {
      // Bytes still queued or unread are thrown away, so they never reach the boot loader. The
      // count adds them to those already seen.
      ignored += m_line.DiscardInput();
      m_trace.Line("off ignored bytes=%zu", ignored);
      EnterState(SimState::kRom, "operator-reset");
      return true;
    }
    // A purge marker is neither counted nor able to schedule the reset.
    if (got != SimLine::Got::kByte) continue;
    ++ignored;
    // Only the first byte schedules the reset; later bytes do not push it back.
    if (m_resetAt == Clock::time_point::max()) {
      m_resetAt = arrival + Ms(m_options.resetAfterMs);
      m_trace.Line("off first byte=%02x reset-in-ms=%u", byte, m_options.resetAfterMs);
    }
  }
}

}  // namespace stbsim
