// The fixed waits of the host: between the boot loader's frames, before the
// protocol handshake and wherever the box needs time before it listens.
#pragma once

#include <cstdint>

void SleepMs(std::uint32_t ms);

// Tests only: called on the pausing thread at the start of every SleepMs with
// its length, so that a test can act at a known point of a sequence (the box
// going away during the pause before the Run frame). Set it while no run
// thread runs; nullptr removes it.
using PauseHook = void (*)(std::uint32_t ms);
void SetPauseHook(PauseHook hook);
