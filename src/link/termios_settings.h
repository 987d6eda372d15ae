// The termios line settings for the port's (bit rate, parity code, stop-bit
// count), built without touching a device so they can be checked directly (a
// pty drops parity, so it cannot be read back from one).
#pragma once

#include <termios.h>

#include <cstdint>

namespace stbflash {

struct TermiosSettings {
  // Raw 8-bit line, no flow control, receiver on, modem status ignored; for a
  // standard rate the speed is set here too.
  termios attributes{};
  // True when the rate has no Bxxx constant (14400, 56000, ...): the speed
  // in `attributes` is a placeholder and the rate is set afterwards with
  // SetCustomRate.
  bool customRate = false;
  std::uint32_t baudRate = 0;
};

// False for a rate of 0 or less, or a parity code outside 0-4 (such settings
// cannot be configured, so the open fails).
bool BuildTermiosSettings(int baudRate, int parity, int stopBits, TermiosSettings* out);

// The Bxxx constant of a rate, or B0 when it has none.
speed_t StandardSpeed(int baudRate);

}  // namespace stbflash
