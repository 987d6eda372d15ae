#include "base/sleep_ms.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<PauseHook> g_pauseHook{nullptr};

}  // namespace

void SetPauseHook(PauseHook hook) { g_pauseHook.store(hook); }

void SleepMs(std::uint32_t ms) {
  if (PauseHook hook = g_pauseHook.load()) hook(ms);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
