/*
 * Checks the text helpers that turn a ProgressView into terminal output: byte and time units, a
 * fixed-width bar, and a plain one-line report. A view holds a label, a percent, a total byte
 * count (-1 when unknown) and the seconds elapsed. From these the bar works out the bytes done,
 * the rate and the time left. It leaves out any field it cannot work out yet, and keeps its width
 * and bracket positions fixed while the numbers grow.
 */
#include "cli/progress_format.h"

#include <gtest/gtest.h>

using namespace stbflash;

namespace {

TEST(ProgressFormat, BytesAndDurations) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1024), "1.0 KiB");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  // 8 << 20 is 8 MiB exactly; MiB carries two decimals, while KiB above carries one.
  EXPECT_EQ(FormatBytes(8 << 20), "8.00 MiB");
  EXPECT_EQ(FormatDuration(0), "0:00");
  EXPECT_EQ(FormatDuration(7.4), "0:07");
  EXPECT_EQ(FormatDuration(754), "12:34");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  // A negative duration is clamped to zero rather than printed with a sign.
  EXPECT_EQ(FormatDuration(-3), "0:00");
}

TEST(ProgressFormat, BarShowsPercentBytesRateAndTimeLeft) {
  // 25% of 4 MiB is 1 MiB done in 10 s, so the rate is 102.4 KiB/s; the remaining three quarters
  // at that pace take 30 s, giving "0:30 left".
  ProgressView view{"Download", 25, 4 << 20, 10.0};
  std::string bar = FormatProgressBar(view, 100);
  for (const char* field : {" 25% ", " 1.00 MiB/4.00 MiB ", " 102.4 KiB/s ", " 0:30 left"})
    EXPECT_NE(bar.find(field), std::string::npos) << field << " in " << bar;
  EXPECT_EQ(bar.size(), 100u);
  EXPECT_EQ(bar.rfind("Download [", 0), 0u);
  // A quarter of the bar is filled.
  std::size_t open = bar.find('['), close = bar.find(']');
  std::string inside = bar.substr(open + 1, close - open - 1);
  // With 25% done, the count of '#' is a quarter of the space between the brackets, rounded down.
  EXPECT_EQ(std::count(inside.begin(), inside.end(), '#'), static_cast<long>(inside.size() / 4));

  view.percent = 100;
  bar = FormatProgressBar(view, 100);
  // At 100% the percent field keeps its padded width, and the elapsed 10 s replaces the time left.
  EXPECT_NE(bar.find("100%    4.00 MiB/4.00 MiB"), std::string::npos) << bar;
  EXPECT_EQ(bar.find("left"), std::string::npos) << "a finished job shows its time taken";
  EXPECT_NE(bar.find("0:10"), std::string::npos) << bar;
}

TEST(ProgressFormat, UnknownSizeAndTooEarlyLeaveFieldsOut) {
  // An unknown total (-1) drops the bytes and the rate, but a time left is still shown: 40% in 4 s
  // leaves 60% at 0.1 s per percent, which is 6 s.
  ProgressView view{"Dump", 40, -1, 4.0};
  std::string bar = FormatProgressBar(view, 80);
  EXPECT_NE(bar.find(" 40%   0:06 left"), std::string::npos) << bar;
  EXPECT_EQ(bar.find("/s"), std::string::npos) << bar;

  // 0.01 s is too early for an estimate; the bytes still show, since 3% of 1000 is 30 B.
  view = {"Burn", 3, 1000, 0.01};
  bar = FormatProgressBar(view, 80);
  EXPECT_EQ(bar.find("left"), std::string::npos) << "no estimate from the first instant";
  EXPECT_NE(bar.find("30 B/1000 B"), std::string::npos) << bar;
}

TEST(ProgressFormat, TheBarKeepsItsPlaceWhileTheNumbersGrow) {
  // From the first instant (no estimate yet) to the end, through KiB and MiB.
  std::size_t open = std::string::npos, close = std::string::npos;
  for (int percent : {0, 1, 9, 10, 50, 99, 100}) {
    // The elapsed time grows with the percent and is 0 at 0%. The bar's '[' and ']' must not shift
    // across the whole run, from the estimate-free start to the finished line.
    ProgressView view{"Download", percent, 3 << 20, percent == 0 ? 0.0 : 7.0 * percent};
    std::string bar = FormatProgressBar(view, 100);
    EXPECT_EQ(bar.size(), 100u) << bar;
    if (open == std::string::npos) open = bar.find('['), close = bar.find(']');
    EXPECT_EQ(bar.find('['), open) << bar;
    EXPECT_EQ(bar.find(']'), close) << bar;
  }
}

TEST(ProgressFormat, NarrowTerminalsAndOutOfRangePercents) {
  // 150% is clamped to 100% and -5% to 0%. With the total unknown, the plain line drops its
  // bracketed byte part. In a 30-column bar, fields are given up so that it never exceeds the
  // width.
  ProgressView view{"Download", 150, 1 << 20, 1.0};
  std::string bar = FormatProgressBar(view, 30);
  EXPECT_LE(bar.size(), 30u);
  EXPECT_EQ(FormatProgressLine(view), "Download: 100% (1.00 MiB of 1.00 MiB)");
  view.percent = -5;
  EXPECT_EQ(FormatProgressLine(view), "Download: 0% (0 B of 1.00 MiB)");
  view.totalBytes = -1;
  EXPECT_EQ(FormatProgressLine(view), "Download: 0%");
}

}  // namespace
