#include "base/run_threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;
std::condition_variable g_idle;
int g_nActive = 0;

}  // namespace

void StartRunThread(std::function<void()> body) {
  {
    std::lock_guard lock(g_mutex);
    ++g_nActive;
  }
  std::thread([body = std::move(body)] {
    body();
    std::lock_guard lock(g_mutex);
    --g_nActive;
    // Notify under the lock: a waiter may destroy what it waited for as soon
    // as it sees the count drop.
    g_idle.notify_all();
  }).detach();
}

int RunThreadsActive() {
  std::lock_guard lock(g_mutex);
  return g_nActive;
}

bool WaitRunThreadsIdle(std::uint32_t limitMs) {
  std::unique_lock lock(g_mutex);
  return g_idle.wait_for(lock, std::chrono::milliseconds(limitMs), [] { return g_nActive == 0; });
}
