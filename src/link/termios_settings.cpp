#include "link/termios_settings.h"

#include "link/serial_port.h"

namespace stbflash {

namespace {

struct RateEntry {
  int rate;
  speed_t speed;
};

constexpr RateEntry kStandardRates[] = {
    {50, B50},         {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},       {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

}  // namespace

speed_t StandardSpeed(int baudRate) {
  for (const RateEntry& entry : kStandardRates) {
    if (entry.rate == baudRate) return entry.speed;
  }
  return B0;
}

bool BuildTermiosSettings(int baudRate, int parity, int stopBits, TermiosSettings* out) {
  if (baudRate <= 0 || parity < kParityNone || parity > kParitySpace) return false;

  TermiosSettings settings;
  termios& t = settings.attributes;
  cfmakeraw(&t);
  // cfmakeraw leaves input flow control and a few input translations alone.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | IGNBRK | BRKINT);
  // Parity is generated on output, but received bytes are not checked: the
  // receiver passes every byte on as it arrived (a checked byte would come
  // back as 0 or be dropped), and the packet CRC catches a corrupted one.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  switch (parity) {
    case kParityOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case kParityEven:
      t.c_cflag |= PARENB;
      break;
    case kParityMark:  // stick parity: PARODD selects a parity bit of 1
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case kParitySpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (stopBits != 1) t.c_cflag |= CSTOPB;
  // Reads return at once with what is there; waiting is done with poll().
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  speed_t speed = StandardSpeed(baudRate);
  settings.customRate = speed == B0;
  // B0 would hang the line up; a custom rate replaces the placeholder later.
  if (settings.customRate) speed = B38400;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  settings.baudRate = static_cast<std::uint32_t>(baudRate);
  *out = settings;
  return true;
}

}  // namespace stbflash
