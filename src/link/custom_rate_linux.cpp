// Only kernel headers here: <asm/termbits.h> and <termios.h> cannot share a
// translation unit.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "link/custom_rate.h"

namespace stbflash {

bool SetCustomRate(int fd, std::uint32_t baudRate) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baudRate;
  t.c_ospeed = baudRate;
  if (ioctl(fd, TCSETS2, &t) != 0) return false;
  // A UART driver stores the rate its divisor really gives; within 3% the
  // receiver on the other side still samples every bit correctly.
  std::uint32_t applied = 0;
  if (!ReadLineRate(fd, &applied)) return false;
  std::uint64_t difference = applied > baudRate ? applied - baudRate : baudRate - applied;
  return difference * 100 <= std::uint64_t(baudRate) * 3;
}

bool ReadLineRate(int fd, std::uint32_t* baudRate) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  *baudRate = t.c_ospeed;
  return true;
}

}  // namespace stbflash
