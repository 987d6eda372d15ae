// What the host set on the line, read back from the simulator's own slave
// descriptor. A pty keeps the rate and CSTOPB (not parity), so these two are
// all the box can see.
#pragma once

#include <cstdint>

namespace stbsim {

struct LineSettings {
  std::uint32_t baud = 0;
  bool twoStopBits = false;
};

bool ReadLineSettings(int fd, LineSettings& settings);

}  // namespace stbsim
