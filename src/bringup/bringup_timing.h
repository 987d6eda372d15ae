// Fixed waits of the bring-up, in one place with the reason for each.
//
// The values are those the box's boot loader and set-up code need; tests may
// shorten the long ones (the simulated box runs a code image at once) in the
// run's set, before the run starts.
#pragma once

#include <cstdint>
#include <functional>

#include "base/sleep_ms.h"

namespace stbflash {

struct BringupTimingSet {
  // After the wake-up burst, before the first sync byte: lets the purge
  // settle so a stale byte is not taken for an echo.
  std::uint32_t m_nSyncSettleMs = 8;
  // --reset-line: how long the modem line holds the box in reset before
  // synchronisation begins.
  std::uint32_t m_nResetPulseMs = 100;
  // Echo time limit of one sync byte. Short, so that sync bytes are on the
  // line almost without a gap while the box comes out of reset.
  std::uint32_t m_nSyncEchoMs = 3;
  // Once a sync byte has been echoed, the echoes of the sync bytes sent
  // before it that came too late for their own limit may still be on their
  // way (a USB adapter holds received bytes for up to 16 ms). The line must
  // have been quiet this long before the final purge, or such an echo would
  // be taken as the first byte of the next Read block answer. Bounded by
  // m_nSyncDrainMaxMs in all.
  std::uint32_t m_nSyncQuietMs = 20;
  std::uint32_t m_nSyncDrainMaxMs = 1000;
  // Each byte of a Read block answer must arrive within this limit.
  std::uint32_t m_nReadByteMs = 100;
  // Memory test during synchronisation: before each read-back, and before
  // the test writes.
  std::uint32_t m_nMemTestReadWaitMs = 20;
  std::uint32_t m_nMemTestWriteWaitMs = 10;
  // Pause before each line of the SDRAM script (the loader executes a write
  // before it listens again).
  std::uint32_t m_nScriptLineMs = 50;
  // A started code image sets up the SDRAM controller; the box does not
  // listen until it has returned to the loader.
  std::uint32_t m_nImageRunMs = 5000;
  // After the SDRAM probe read.
  std::uint32_t m_nProbeSettleMs = 10;
  // After each 128-byte piece of the project download.
  std::uint32_t m_nPieceGapMs = 2;
  // Between a verified memory write and its read-back, and between the two
  // writes of a memory-setting line.
  std::uint32_t m_nWriteVerifyMs = 10;
  std::uint32_t m_nSettingGapMs = 20;
  // Connect sequence: after freeing the image store, before the mode byte,
  // before the Run frame, and between closing the port and starting the
  // worker (which reopens it).
  std::uint32_t m_nAfterFreeMs = 5;
  std::uint32_t m_nBeforeModeMs = 100;
  std::uint32_t m_nBeforeRunMs = 100;
  std::uint32_t m_nHandOverMs = 50;

  // Tests only: called on the run's thread at the start of every pause of
  // the bring-up with its length, so that a test can act at a known point of
  // the sequence (the box going away during the pause before the Run frame).
  std::function<void(std::uint32_t ms)> onPause;

  // One of the waits above.
  void Pause(std::uint32_t ms) const {
    if (onPause) onPause(ms);
    SleepMs(ms);
  }
};

}  // namespace stbflash
