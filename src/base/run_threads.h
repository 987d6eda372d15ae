// The background threads of a run (connect thread, operation worker).
//
// Nobody joins them during a run: a thread ends by itself after one pass.
// The count of running threads lets a front end (or a test) wait for a run to
// settle, and lets the program end cleanly while one still runs.
#pragma once

#include <cstdint>
#include <functional>

// Starts `body` on a new detached thread that is counted while it runs.
void StartRunThread(std::function<void()> body);
// Number of run threads still running.
int RunThreadsActive();
// Waits until no run thread runs; false when the limit passed first.
bool WaitRunThreadsIdle(std::uint32_t limitMs);
