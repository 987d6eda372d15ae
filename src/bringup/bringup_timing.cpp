#include "bringup/bringup_timing.h"

#include <chrono>
#include <thread>

BringupTimingSet& BringupTiming() {
  static BringupTimingSet timing;
  return timing;
}

void SleepMs(std::uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
