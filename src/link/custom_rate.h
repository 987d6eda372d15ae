// Bit rates without a Bxxx constant, through the kernel's termios2 interface.
// Kept apart from <termios.h>, whose struct termios clashes with the
// kernel's.
#pragma once

#include <cstdint>

namespace stbflash {

// Sets both directions of the line to `baudRate` (BOTHER). False when the
// driver refuses.
bool SetCustomRate(int fd, std::uint32_t baudRate);

// The line's output rate as the driver holds it, whatever way it was set.
bool ReadLineRate(int fd, std::uint32_t* baudRate);

}  // namespace stbflash
