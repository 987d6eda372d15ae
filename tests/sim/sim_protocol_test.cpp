// The protocol program of the real stbsim, driven over its pty by the
// minimal host of sim_host.h: handshake, command acknowledgement, the data
// dialogues and the fault options, checked on the wire and on the flash file.
#include <gtest/gtest.h>
#include <lzma.h>

#include <memory>

#include "sim/wire_packet.h"
#include "sim_host.h"
#include "sim_process.h"

namespace simtest {
namespace {

using stbsim::GetBe32;
using stbsim::WirePacket;

constexpr std::uint64_t kFlashSize = 256 * 1024;

struct Box {
  explicit Box(std::vector<std::string> args, bool handshake = true) {
    std::vector<std::string> all = {"--state", "protocol", "--flash-size", std::to_string(kFlashSize)};
    all.insert(all.end(), args.begin(), args.end());
    sim = std::make_unique<SimProcess>(all);
    if (!sim->Ok()) return;
    host = std::make_unique<SimHost>(sim->LinkPath());
    ready = host->Line().Ok() && (!handshake || host->Handshake());
  }
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<SimHost> host;
  bool ready = false;
};

#define ASSERT_BOX(box) ASSERT_TRUE((box).ready) << ((box).sim ? (box).sim->Error() : "")

TEST(SimHandshake, EchoesCommandAndAnswersBannerWithItself) {
  Box box({}, false);
  ASSERT_TRUE(box.sim->Ok()) << box.sim->Error();
  EXPECT_TRUE(box.host->Handshake());
  EXPECT_TRUE(box.sim->WaitForTrace("handshake answered=same", 2000));
}

TEST(SimHandshake, ComplementBannerOption) {
  Box box({"--complement-banner"}, false);
  ASSERT_TRUE(box.sim->Ok()) << box.sim->Error();
  EXPECT_TRUE(box.host->Handshake(/*complement=*/true));
}

TEST(SimHandshake, RefusesBannerOnTwoStopBits) {
  SimProcess sim({"--state", "protocol"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  SimHost host(sim.LinkPath(), /*stopBits=*/2);
  EXPECT_FALSE(host.Handshake());
  EXPECT_TRUE(sim.WaitForTrace("line mismatch at=handshake baud=115200 stop-bits=2 expected-stop-bits=1 refused", 2000));
  // Reopened with one stop bit, as the worker does, it answers.
  ASSERT_TRUE(host.Line().Configure(115200, 1));
  EXPECT_TRUE(host.Handshake());
}

TEST(SimHandshake, WithheldBannersThenAnswers) {
  Box box({"--withhold-banner", "2"}, false);
  ASSERT_TRUE(box.sim->Ok()) << box.sim->Error();
  EXPECT_FALSE(box.host->Handshake());
  EXPECT_FALSE(box.host->Handshake());
  EXPECT_TRUE(box.host->Handshake());
}

TEST(SimCommands, PacketsBeforeHandshakeAreIgnored) {
  Box box({}, false);
  ASSERT_TRUE(box.sim->Ok()) << box.sim->Error();
  box.host->SendCommand("reboot\r");
  WirePacket p;
  EXPECT_FALSE(box.host->Receive(p, 300));
  EXPECT_TRUE(box.sim->WaitForTrace("rx ignored reason=no-handshake", 2000));
}

TEST(SimCommands, AcknowledgesWithSameNumberAndRepeatsAnswer) {
  Box box({});
  ASSERT_BOX(box);
  box.host->SetCommandNumber(41);
  box.host->SendCommand("address 4096\r");
  WirePacket ack;
  ASSERT_TRUE(box.host->Receive(ack));
  EXPECT_EQ(ack.type, stbsim::kPacketStatus);
  EXPECT_EQ(ack.command, 42u);
  ASSERT_EQ(ack.payload, (Bytes{0, 0, 0, 0, 0}));
  // The answer was "lost": the same command again, a higher attempt.
  box.host->RepeatCommand("address 4096\r");
  ASSERT_TRUE(box.host->Receive(ack));
  EXPECT_EQ(ack.command, 42u);
  EXPECT_EQ(ack.attempt, 1);
  EXPECT_EQ(ack.payload, (Bytes{0, 0, 0, 0, 0}));
  EXPECT_TRUE(box.sim->WaitForTrace("command repeat cmd=42 attempt=1", 2000));
}

}  // namespace
}  // namespace simtest
