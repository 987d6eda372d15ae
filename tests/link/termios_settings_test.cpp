/*
 * Tests that BuildTermiosSettings turns a baud rate, parity code and stop-bit count into a raw
 * 8-bit termios line, or refuses inputs it cannot configure. Build wraps each call and fails the
 * test when it returns false. The tests cover parity bits, stop bits, absent flow control and
 * translation, rates with and without a speed constant, and refusals.
 */
#include "link/termios_settings.h"

#include <gtest/gtest.h>

using namespace stbflash;

namespace {

// Records a non-fatal failure with the three inputs but still returns the settings, so one bad
// case doesn't stop the loop.
TermiosSettings Build(int rate, int parity, int stopBits) {
  TermiosSettings s;
  EXPECT_TRUE(BuildTermiosSettings(rate, parity, stopBits, &s)) << rate << " " << parity << " " << stopBits;
  return s;
}

TEST(TermiosSettings, ParityCodesSelectParityBits) {
  struct Case {
    int code;
    tcflag_t expected;
  } cases[] = {
      {0, 0}, {1, PARENB | PARODD}, {2, PARENB}, {3, PARENB | PARODD | CMSPAR}, {4, PARENB | CMSPAR},
  };
  // Codes 3 and 4 add CMSPAR for mark or space parity, with PARODD only on 3; every code keeps 8
  // data bits.
  for (const Case& c : cases) {
    tcflag_t cflag = Build(115200, c.code, 1).attributes.c_cflag;
    EXPECT_EQ(cflag & (PARENB | PARODD | CMSPAR), c.expected) << "parity code " << c.code;
    EXPECT_EQ(cflag & CSIZE, tcflag_t(CS8)) << "parity code " << c.code;
  }
}

TEST(TermiosSettings, OneStopBitOnlyForCountOne) {
  EXPECT_EQ(Build(9600, 0, 1).attributes.c_cflag & CSTOPB, 0u);
  // Any count other than 1, including 0 and negatives, selects two stop bits.
  for (int count : {2, 0, 3, -1}) EXPECT_NE(Build(9600, 0, count).attributes.c_cflag & CSTOPB, 0u) << count;
}

TEST(TermiosSettings, RawLineWithoutFlowControl) {
  for (int parity = 0; parity <= 4; ++parity) {
    const termios& t = Build(115200, parity, 2).attributes;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    // Bytes arrive unchanged: no translation, no stripping, no marking or
    // zeroing of bytes with a parity error, no break turned into a signal.
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // VMIN 0 with VTIME 0 makes a read return at once with whatever bytes are waiting, possibly
    // none.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST(TermiosSettings, EveryRateOfTheRateList) {
  struct Case {
    int rate;
    speed_t speed;  // B0: no constant, set through the custom-rate path
  } cases[] = {
      {110, B110}, {300, B300},     {600, B600},     {1200, B1200}, {2400, B2400},   {4800, B4800},     {9600, B9600},
      {14400, B0}, {19200, B19200}, {38400, B38400}, {56000, B0},   {57600, B57600}, {115200, B115200},
  };
  for (const Case& c : cases) {
    TermiosSettings s = Build(c.rate, 2, 1);
    EXPECT_EQ(s.baudRate, std::uint32_t(c.rate));
    // 14400 and 56000 have no speed constant, so customRate must be true for them.
    EXPECT_EQ(s.customRate, c.speed == B0) << c.rate;
    // A custom rate must not leave B0 in the settings: that hangs the line up.
    speed_t expected = c.speed == B0 ? B38400 : c.speed;
    EXPECT_EQ(cfgetospeed(&s.attributes), expected) << c.rate;
    EXPECT_EQ(cfgetispeed(&s.attributes), expected) << c.rate;
  }
}

TEST(TermiosSettings, RefusesWhatCannotBeConfigured) {
  TermiosSettings s;
  EXPECT_FALSE(BuildTermiosSettings(0, 0, 1, &s));
  EXPECT_FALSE(BuildTermiosSettings(-9600, 0, 1, &s));
  // Only parity codes 0 through 4 are accepted.
  EXPECT_FALSE(BuildTermiosSettings(9600, 5, 1, &s));
  EXPECT_FALSE(BuildTermiosSettings(9600, -1, 1, &s));
}

}  // namespace
