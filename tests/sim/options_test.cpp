// The stbsim command line.
#include <gtest/gtest.h>

#include "sim/sim_options.h"

namespace stbsim {
namespace {

// Runs the parser with the request fixed at kBox; the request it reports back is not checked.
bool Parse(std::vector<std::string> args, SimOptions& o, std::string& error) {
  SimRequest request = SimRequest::kBox;
  return ParseSimOptions(args, o, error, request);
}

TEST(SimOptions, ParsesStatesPacingAndFaults) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--link",
                     "/tmp/l",
                     "--state",
                     "rom",
                     "--flash-size",
                     "0x100000",
                     "--baud",
                     "115200",
                     "--pace",
                     "--parity",
                     "none",
                     "--drop-ack",
                     "3",
                     "--drop-ack",
                     "7",
                     "--corrupt-packet",
                     "2:5",
                     "--garbage-before",
                     "4",
                     "--fail-command",
                     "burn:65540:1",
                     "--dump-total",
                     "9437184",
                     "--withhold-sync",
                     "2",
                     "--complement-banner",
                     "--burn-quiet",
                     "1500",
                     "--burn-fail",
                     "0",
                     "--burn-repeat-status",
                     "2",
                     "--refuse-dump",
                     "3:42",
                     "--burn-corrupt",
                     "0x12345",
                     "--exit-after-reboot"},
                    o, error))
      << error;
  EXPECT_EQ(o.linkPath, "/tmp/l");
  EXPECT_EQ(o.state, SimState::kRom);
  EXPECT_EQ(o.flashSize, 0x100000u);
  EXPECT_TRUE(o.flashSizeGiven);
  EXPECT_EQ(o.baud, 115200u);
  EXPECT_TRUE(o.pace);
  // "--parity none" gives 0 parity bits, where the default is 1.
  EXPECT_EQ(o.parityBits, 0);
  // A repeated --drop-ack adds to the set instead of replacing it. Pairs become entries:
  // corrupt-packet 2:5 maps packet 2 to 5, fail-command burn:65540:1 keys "burn" with code 65540
  // and 1 time, and refuse-dump 3:42 keeps both numbers as a pair.
  EXPECT_EQ(o.faults.dropAcks, (std::set<std::uint32_t>{3, 7}));
  EXPECT_EQ(o.faults.corruptPackets.at(2), 5u);
  // A lone "--garbage-before 4" creates key 4, and the parser supplies the value 8.
  EXPECT_EQ(o.faults.garbageBefore.at(4), 8u);
  EXPECT_EQ(o.faults.failCommands.at("burn").code, 65540u);
  EXPECT_EQ(o.faults.failCommands.at("burn").times, 1u);
  // dumpTotal, burnQuietMs, burnFailCode, burnRepeatStatus, refuseDump and burnCorrupt are
  // optionals, so a given 0 is told apart from an option not given.
  EXPECT_EQ(o.faults.dumpTotal.value(), 9437184u);
  EXPECT_EQ(o.faults.withholdSync, 2u);
  EXPECT_TRUE(o.faults.complementBanner);
  EXPECT_EQ(o.faults.burnQuietMs.value(), 1500u);
  EXPECT_EQ(o.faults.burnFailCode.value(), 0u) << "a failure with code 0 is a fault of its own";
  EXPECT_EQ(o.faults.burnRepeatStatus.value(), 2);
  EXPECT_EQ(o.faults.refuseDump.value(), std::make_pair(3u, 42u));
  EXPECT_EQ(o.faults.burnCorrupt.value(), 0x12345u);
  EXPECT_TRUE(o.exitAfterReboot);
}

TEST(SimOptions, DefaultsAndRefusals) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--link", "l"}, o, error));
  EXPECT_EQ(o.state, SimState::kOff);
  EXPECT_EQ(o.flashSize, 8u * 1024 * 1024);
  EXPECT_EQ(o.parityBits, 1);
  EXPECT_EQ(o.resetAfterMs, 300u);
  EXPECT_TRUE(o.strictLine);
  // All five burn and dump optionals stay empty unless their option appears, so a run with only
  // --link injects none of those faults.
  EXPECT_FALSE(o.faults.burnQuietMs || o.faults.burnFailCode || o.faults.burnRepeatStatus || o.faults.refuseDump ||
               o.faults.burnCorrupt);

  // Each line breaks one rule: no --link at all, --link without its value, an unknown state, zero
  // baud, a negative flash size, drop-ack 0, a fail-command without code, dump packet size 2041,
  // repeat status 256, refuse-dump starting at 0, burn-corrupt 0x100000000 (which needs 33 bits),
  // and an unknown option.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                              {"--link"},
                                              {"--link", "l", "--state", "on"},
                                              {"--link", "l", "--baud", "0"},
                                              {"--link", "l", "--flash-size", "-5"},
                                              {"--link", "l", "--drop-ack", "0"},
                                              {"--link", "l", "--fail-command", "burn"},
                                              {"--link", "l", "--dump-packet-size", "2041"},
                                              {"--link", "l", "--burn-repeat-status", "256"},
                                              {"--link", "l", "--refuse-dump", "0:5"},
                                              {"--link", "l", "--burn-corrupt", "0x100000000"},
                                              {"--link", "l", "--bogus"}}) {
    // A fresh SimOptions for each case keeps one case's partial parse out of the next.
    SimOptions bo;
    EXPECT_FALSE(Parse(bad, bo, error)) << testing::PrintToString(bad);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace stbsim
