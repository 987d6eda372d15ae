// The time beside a data phase's percentage, worked out from the progress
// events and the times handed in.
#include "ui/progress_clock.h"

#include <gtest/gtest.h>

using namespace stbflash;

namespace {

TEST(ProgressTimeText, ElapsedRateAndTimeLeft) {
  const struct {
    double elapsed;
    std::uint64_t done;
    std::uint64_t total;
    const char* text;
  } cases[] = {
      {0, 0, 1000, "0:00 elapsed"},
      // Under a second the rate says nothing yet.
      {0.9, 500, 1000, "0:00 elapsed"},
      {42.7, 470000, 1200000, "0:42 elapsed, 11.0 kB/s, about 1:07 left"},
      // Time left is rounded up: bytes remain, so "0:00 left" would lie.
      {10, 9999, 10000, "0:10 elapsed, 1000 B/s, about 0:01 left"},
      {2, 500, 1000, "0:02 elapsed, 250 B/s, about 0:02 left"},
      {4000, 1000, 3000, "1:06:40 elapsed, 0 B/s, about 2:13:20 left"},
      {8, 20000000, 40000000, "0:08 elapsed, 2.50 MB/s, about 0:08 left"},
      // A finished phase: no time left, and a short one still has a rate.
      {0.25, 4096, 4096, "0:00 elapsed, 16.4 kB/s"},
      {61, 1220000, 1220000, "1:01 elapsed, 20.0 kB/s"},
      // Nothing to move.
      {0, 0, 0, "0:00 elapsed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressTimeText(c.elapsed, c.done, c.total), c.text) << c.elapsed << " s, " << c.done << "/" << c.total;
  }
}

// The label is refreshed at a phase's start and end, and in between at most
// every half second, however fast the packets come; each phase counts from
// its own start.
TEST(ProgressClock, RefreshesAtTheEdgesAndAtMostTwiceASecond) {
  ProgressClock clock;
  EXPECT_TRUE(clock.OnProgress(0, 10000, 100.0));
  EXPECT_EQ(clock.Text(), "0:00 elapsed");
  EXPECT_FALSE(clock.OnProgress(1024, 10000, 100.2));
  EXPECT_FALSE(clock.OnProgress(2048, 10000, 100.45));
  EXPECT_TRUE(clock.OnProgress(3072, 10000, 101.5));
  EXPECT_EQ(clock.Text(), "0:01 elapsed, 2.0 kB/s, about 0:04 left");
  EXPECT_FALSE(clock.OnProgress(4096, 10000, 101.9));
  EXPECT_TRUE(clock.OnProgress(10000, 10000, 101.95));
  EXPECT_EQ(clock.Text(), "0:01 elapsed, 5.1 kB/s");
  EXPECT_NEAR(clock.Elapsed(), 1.95, 1e-9);
  // The total again (a burn confirmed after its report): nothing new, the
  // end keeps its time.
  EXPECT_FALSE(clock.OnProgress(10000, 10000, 104.0));
  EXPECT_EQ(clock.Text(), "0:01 elapsed, 5.1 kB/s");

  // The next phase (the burn) starts again from zero.
  EXPECT_TRUE(clock.OnProgress(0, 5000, 300.0));
  EXPECT_EQ(clock.Text(), "0:00 elapsed");
  EXPECT_TRUE(clock.OnProgress(3000, 5000, 302.0));
  EXPECT_EQ(clock.Text(), "0:02 elapsed, 1.5 kB/s, about 0:02 left");
  EXPECT_TRUE(clock.Running());

  // Cut short: the time it ran, no rate, no end.
  clock.Stop(303.5);
  EXPECT_FALSE(clock.Running());
  EXPECT_EQ(clock.Text(), "0:03 elapsed, stopped");
}

}  // namespace
