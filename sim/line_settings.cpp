// Kernel termios2 only: <asm/termbits.h> and <termios.h> cannot share a
// translation unit. termios2 gives the rate as a number whether the host set
// a Bxxx constant or a custom rate.
#include "sim/line_settings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace stbsim {

bool ReadLineSettings(int fd, LineSettings& settings) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  settings.baud = t.c_ospeed;
  settings.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  return true;
}

}  // namespace stbsim
