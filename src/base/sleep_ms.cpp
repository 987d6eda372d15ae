/*
 * Blocks the calling thread; zero returns at once without sleeping.
 */
#include "base/sleep_ms.h"

#include <chrono>
#include <thread>

namespace stbflash {

void SleepMs(std::uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace stbflash
