// The engine as a library, run on a thread of the test: the way a test can
// keep the box in-process. Also the pacing's lower bound (the rate itself is
// measured by bench/sim).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "private_dir.h"
#include "sim/sim_engine.h"
#include "sim_host.h"

namespace simtest {
namespace {

stbsim::SimOptions OptionsIn(const stbtest::PrivateDir& dir) {
  stbsim::SimOptions o;
  o.linkPath = dir / "link";
  o.flashPath = dir / "flash.bin";
  o.flashSize = 64 * 1024;
  o.tracePath = dir / "trace.log";
  return o;
}

TEST(SimEngineThread, RunsUntilStoppedAndServesTheHost) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  stbsim::SimOptions o = OptionsIn(dir);
  o.state = stbsim::SimState::kProtocol;
  stbsim::SimEngine engine(o);
  std::string error;
  ASSERT_TRUE(engine.Open(error)) << error;
  std::thread box([&] { engine.Run(); });
  {
    SimHost host(o.linkPath);
    ASSERT_TRUE(host.Line().Ok());
    EXPECT_TRUE(host.Handshake());
    std::uint8_t status = 0xEE;
    std::uint32_t value = 0;
    EXPECT_TRUE(host.Command("address 16\r", status, value));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(engine.State(), stbsim::SimState::kProtocol);
    // The host closes its end; the box keeps running.
  }
  engine.Stop();
  box.join();
  engine.Close();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(o.linkPath)));
}

TEST(SimEngineThread, RebootEndsRunWithExitAfterReboot) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  stbsim::SimOptions o = OptionsIn(dir);
  o.state = stbsim::SimState::kProtocol;
  o.exitAfterReboot = true;
  stbsim::SimEngine engine(o);
  std::string error;
  ASSERT_TRUE(engine.Open(error)) << error;
  int result = -1;
  std::thread box([&] { result = engine.Run(); });
  SimHost host(o.linkPath);
  ASSERT_TRUE(host.Handshake());
  std::uint8_t status = 0xEE;
  std::uint32_t value = 0;
  EXPECT_TRUE(host.Command("reboot\r", status, value));
  box.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(engine.State(), stbsim::SimState::kOff);
}

TEST(SimEngineThread, PacedLineTakesAtLeastItsCharacterTimes) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  stbsim::SimOptions o = OptionsIn(dir);
  o.state = stbsim::SimState::kRom;
  o.pace = true;
  o.baud = 9600;  // 8E2 on the loader's line: 12 bits, 800 characters/s
  stbsim::SimEngine engine(o);
  std::string error;
  ASSERT_TRUE(engine.Open(error)) << error;
  std::thread box([&] { engine.Run(); });
  RawLine line(o.linkPath, 9600, 2);
  ASSERT_TRUE(line.Ok());
  // 5 + 64 bytes in, 5 in, 64 out: at least 138 characters, 172.5 ms.
  Bytes data(64, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  line.Write(WriteFrame(0xBFE00000, data));
  line.Write(ReadFrame(0xBFE00000, 6));
  Bytes back;
  EXPECT_TRUE(line.Read(back, 64, 5000));
  EXPECT_EQ(back, data);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(172500));
  engine.Stop();
  box.join();
}

}  // namespace
}  // namespace simtest
