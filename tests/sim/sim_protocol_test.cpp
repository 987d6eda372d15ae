// The protocol program of the real stbsim, driven over its pty by the
// minimal host of sim_host.h: handshake, command acknowledgement, the data
// dialogues and the fault options, checked on the wire and on the flash file.
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "lzma_stream.h"
#include "sim/wire_packet.h"
#include "sim_host.h"
#include "sim_process.h"

namespace simtest {
namespace {

using stbsim::GetBe32;
using stbsim::WirePacket;

// 256 KiB (262144 bytes) is passed as --flash-size to every Box. The refusal cases test against
// it, so "address 262144" lies exactly one past the end and is refused.
constexpr std::uint64_t kFlashSize = 256 * 1024;

// Starts a simulator in the protocol state and opens a SimHost on its link. By default it also
// shakes hands. `ready` is true only when every step it attempted succeeded.
struct Box {
  explicit Box(std::vector<std::string> args, bool handshake = true) {
    // The fixed options come first and the test's own options are appended after them. A test can
    // therefore add fault options but never drop the protocol state or the flash size.
    std::vector<std::string> all = {"--state", "protocol", "--flash-size", std::to_string(kFlashSize)};
    all.insert(all.end(), args.begin(), args.end());
    sim = std::make_unique<SimProcess>(all);
    // If the process failed to start, `host` stays null and `ready` stays false. ASSERT_BOX then
    // reports the process's error.
    if (!sim->Ok()) return;
    host = std::make_unique<SimHost>(sim->LinkPath());
    // Short-circuit order matters: the handshake runs only when the line opened and the test asked
    // for it. Tests that pass false do the handshake themselves.
    ready = host->Line().Ok() && (!handshake || host->Handshake());
  }
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<SimHost> host;
  bool ready = false;
};

// Fails the test when the box is not ready, adding the simulator's error text when a process
// object exists.
#define ASSERT_BOX(box) ASSERT_TRUE((box).ready) << ((box).sim ? (box).sim->Error() : "")

TEST(SimHandshake, EchoesCommandAndAnswersBannerWithItself) {
  Box box({}, false);
  ASSERT_TRUE(box.sim->Ok()) << box.sim->Error();
  // The Box was built without a handshake, so this call is the first one the simulator sees.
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
  // With the 300 ms bound the echo wait gives up quickly, so the refusal is seen without the
  // default 2 s delay.
  EXPECT_FALSE(host.Handshake(false, 300));
  EXPECT_TRUE(
      sim.WaitForTrace("line mismatch at=handshake baud=115200 stop-bits=2 expected-stop-bits=1 refused", 2000));
  // Reopened with one stop bit, as the worker does, it answers.
  ASSERT_TRUE(host.Line().Configure(115200, 1));
  // The same SimHost and the same process are reused, so this shows the refusal does not stick
  // once the stop bits match.
  EXPECT_TRUE(host.Handshake());
}

TEST(SimHandshake, WithheldBannersThenAnswers) {
  Box box({"--withhold-banner", "2"}, false);
  ASSERT_TRUE(box.sim->Ok()) << box.sim->Error();
  // With --withhold-banner 2 the first two attempts get no banner; only the third, with the
  // default wait, is answered.
  EXPECT_FALSE(box.host->Handshake(false, 300));
  EXPECT_FALSE(box.host->Handshake(false, 300));
  EXPECT_TRUE(box.host->Handshake());
}

TEST(SimCommands, PacketsBeforeHandshakeAreIgnored) {
  Box box({}, false);
  ASSERT_TRUE(box.sim->Ok()) << box.sim->Error();
  // No handshake has happened yet, so the simulator must drop this command and send nothing.
  box.host->SendCommand("reboot\r");
  WirePacket p;
  EXPECT_FALSE(box.host->Receive(p, 300));
  EXPECT_TRUE(box.sim->WaitForTrace("rx ignored reason=no-handshake", 2000));
}

TEST(SimCommands, AcknowledgesWithSameNumberAndRepeatsAnswer) {
  Box box({});
  ASSERT_BOX(box);
  // SendCommand raises the number first, so this command goes out as 42 and the answer must carry
  // 42.
  box.host->SetCommandNumber(41);
  box.host->SendCommand("address 4096\r");
  WirePacket ack;
  ASSERT_TRUE(box.host->Receive(ack));
  EXPECT_EQ(ack.type, stbsim::kPacketStatus);
  EXPECT_EQ(ack.command, 42u);
  // A status payload is five bytes: the status byte, then a 32-bit value. Here both are zero.
  ASSERT_EQ(ack.payload, (Bytes{0, 0, 0, 0, 0}));
  // The answer was "lost": the same command again, a higher attempt.
  box.host->RepeatCommand("address 4096\r");
  ASSERT_TRUE(box.host->Receive(ack));
  EXPECT_EQ(ack.command, 42u);
  EXPECT_EQ(ack.attempt, 1);
  EXPECT_EQ(ack.payload, (Bytes{0, 0, 0, 0, 0}));
  EXPECT_TRUE(box.sim->WaitForTrace("command repeat cmd=42 attempt=1", 2000));
}

// Reads the burn's reports up to the end ('F' or status 3): the 'B' values.
bool ReadBurnReports(SimHost& host, std::vector<std::string>& reports, bool& sawBusy) {
  // Cleared first, so a caller reusing the flag never sees a busy state left from an earlier burn.
  sawBusy = false;
  for (;;) {
    WirePacket p;
    if (!host.Receive(p)) return false;
    // Any packet for another command number ends the read as a failure, not as a report.
    if (p.command != host.CommandNumber()) return false;
    if (p.type == stbsim::kPacketStatus && p.payload.size() == 5) {
      // Status 2 means busy and does not end the burn, so reading goes on. Any other five-byte
      // status ends it, and only 3 counts as success.
      if (p.payload[0] == 2) {
        sawBusy = true;
        continue;
      }
      return p.payload[0] == 3;
    }
    // Data packets need at least five payload bytes, so the text after the first four bytes is
    // never empty.
    if (p.type != stbsim::kPacketData || p.payload.size() < 5) return false;
    const std::string text(p.payload.begin() + 4, p.payload.end());
    // "F" ends the burn successfully and is not stored, so `reports` holds only the progress
    // texts.
    if (text == "F") return true;
    reports.push_back(text);
  }
}

std::uint8_t StatusOf(SimHost& host, const std::string& line, std::uint32_t& value) {
  // 0xEE is neither 0 nor 1, so a command that got no answer can never pass as accepted or
  // refused.
  std::uint8_t status = 0xEE;
  if (!host.Command(line, status, value)) return 0xEE;
  return status;
}

// Copies `n` bytes starting at `at`. Callers must keep at + n within `b`; the flash checks below
// rely on kFlashSize bounding every slice.
Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

TEST(SimTransfer, PlainTransferAndBurnLandInTheFlashFile) {
  Box box({});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  // 200000 bytes at address 8192 end at 208192, leaving 53952 erased bytes up to the end of the
  // flash.
  const Bytes image = Pattern(200000, 7);
  std::uint32_t value = 0;
  ASSERT_EQ(StatusOf(host, "address 8192\r", value), 0);
  ASSERT_EQ(StatusOf(host, "transfer 200000\r", value), 0);
  ASSERT_TRUE(host.SendStream(image));
  ASSERT_EQ(StatusOf(host, "burn\r", value), 0);
  std::vector<std::string> reports;
  bool busy = false;
  ASSERT_TRUE(ReadBurnReports(host, reports, busy));
  // The burn must report busy at least once before its progress texts.
  EXPECT_TRUE(busy);
  // Kilobytes written so far, every 64 KiB and at the end.
  EXPECT_EQ(reports, (std::vector<std::string>{"B64", "B128", "B192", "B195"}));
  const Bytes flash = box.sim->ReadFlash();
  ASSERT_EQ(flash.size(), kFlashSize);
  EXPECT_EQ(Slice(flash, 8192, image.size()), image);
  // The bytes before and after the image must still be erased (0xFF), so the burn wrote nothing
  // outside its range.
  EXPECT_EQ(Slice(flash, 0, 8192), Bytes(8192, 0xFF));
  EXPECT_EQ(Slice(flash, 8192 + image.size(), kFlashSize - 8192 - image.size()),
            Bytes(kFlashSize - 8192 - image.size(), 0xFF));
  // Asked again, "burn" learns that it has finished.
  host.RepeatCommand("burn\r");
  WirePacket again;
  ASSERT_TRUE(host.Receive(again));
  EXPECT_EQ(again.payload, (Bytes{3, 0, 0, 0, 0}));
}

TEST(SimTransfer, CompressedTransferIsUnpackedBeforeTheBurn) {
  // --burn-end-status makes the burn end with status 3 instead of the "F" text. ReadBurnReports
  // accepts either.
  Box box({"--burn-end-status"});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  const Bytes image = Pattern(150000, 3);
  // The compressed stream must be shorter than the image, or the test would not show that the
  // unpacked size and the stream size differ.
  const Bytes stream = LzmaAlone(image, /*knownSize=*/true);
  ASSERT_LT(stream.size(), image.size());
  std::uint32_t value = 0;
  ASSERT_EQ(StatusOf(host, "address 0\r", value), 0);
  // "-z" carries the unpacked size first and then the size of the stream that will be sent.
  ASSERT_EQ(StatusOf(host, "transfer -z 150000 " + std::to_string(stream.size()) + "\r", value), 0);
  ASSERT_TRUE(host.SendStream(stream));
  EXPECT_TRUE(box.sim->WaitForTrace(
      "transfer complete bytes=" + std::to_string(stream.size()) + " image=150000 unpacked=1", 2000));
  ASSERT_EQ(StatusOf(host, "burn\r", value), 0);
  std::vector<std::string> reports;
  bool busy = false;
  ASSERT_TRUE(ReadBurnReports(host, reports, busy));  // ends with status 3 here
  EXPECT_EQ(Slice(box.sim->ReadFlash(), 0, image.size()), image);
}

TEST(SimTransfer, BadCompressedStreamIsReportedWithCode34) {
  struct Case {
    const char* name;
    bool corrupt;
    int sizeDelta;
  };
  // One stream is damaged by flipping a byte in its middle. The other is intact but announces one
  // byte more than it unpacks to. Both must end with code 34.
  for (const Case& c : {Case{"corrupt stream", true, 0}, Case{"announced size differs", false, 1}}) {
    SCOPED_TRACE(c.name);
    Box box({});
    ASSERT_BOX(box);
    SimHost& host = *box.host;
    const Bytes image = Pattern(20000, 5);
    Bytes stream = LzmaAlone(image, true);
    if (c.corrupt) stream[stream.size() / 2] ^= 0x5A;
    std::uint32_t value = 0;
    ASSERT_EQ(StatusOf(host, "address 0\r", value), 0);
    ASSERT_EQ(StatusOf(host,
                       "transfer -z " + std::to_string(image.size() + c.sizeDelta) + " " +
                           std::to_string(stream.size()) + "\r",
                       value),
              0);
    // Every packet but the last is taken; the last one is answered 1 / 34.
    const std::size_t lastAt = (stream.size() - 1) / 1024 * 1024;
    // Data packets are numbered from 1, so the packet starting at byte `at` is number at/1024 + 1.
    std::uint32_t number = 1;
    for (std::size_t at = 0; at < lastAt; at += 1024, ++number) {
      host.Send(host.Data(number, std::span(stream).subspan(at, 1024)));
      WirePacket ack;
      // Only the arrival of an answer is checked here; the verdict is expected on the last packet
      // alone.
      ASSERT_TRUE(host.Receive(ack));
    }
    host.Send(host.Data(number, std::span(stream).subspan(lastAt)));
    WirePacket ack;
    ASSERT_TRUE(host.Receive(ack));
    EXPECT_EQ(ack.payload, (Bytes{1, 0, 0, 0, 34}));
    // A request gets the same verdict; the burn is refused with it.
    host.Send(host.Request(number));
    ASSERT_TRUE(host.Receive(ack));
    EXPECT_EQ(ack.payload, (Bytes{1, 0, 0, 0, 34}));
    EXPECT_EQ(StatusOf(host, "burn\r", value), 1);
    EXPECT_EQ(value, 34u);
    // A rejected stream must leave the whole flash erased.
    EXPECT_EQ(box.sim->ReadFlash(), Bytes(kFlashSize, 0xFF));
  }
}

TEST(SimTransfer, DataPacketsAreAcknowledgedWithTheLastPacketHeld) {
  Box box({});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  const Bytes image = Pattern(2500, 9);
  std::uint32_t value = 0;
  ASSERT_EQ(StatusOf(host, "address 0\r", value), 0);
  ASSERT_EQ(StatusOf(host, "transfer 2500\r", value), 0);
  // Returns an empty payload when no status answer of five bytes came, so the comparison fails
  // instead of reading a missing packet.
  auto send = [&](const WirePacket& p) {
    host.Send(p);
    WirePacket ack;
    if (!host.Receive(ack) || ack.type != stbsim::kPacketStatus || ack.payload.size() != 5) return Bytes{};
    return ack.payload;
  };
  // Packet k's bytes start at (k - 1) * 1024; 2500 bytes split as 1024 + 1024 + 452.
  const auto chunk = [&](std::size_t k, std::size_t n) { return std::span(image).subspan((k - 1) * 1024, n); };
  // The value in each answer is the number of the last packet held, so nothing received reads 0.
  EXPECT_EQ(send(host.Request(1)), (Bytes{0, 0, 0, 0, 0}));               // nothing held yet
  EXPECT_EQ(send(host.Data(2, chunk(2, 1024))), (Bytes{0, 0, 0, 0, 0}));  // out of order
  // A first packet shorter than 1024 bytes is not taken; only the final packet may be short.
  EXPECT_EQ(send(host.Data(1, chunk(1, 1000))), (Bytes{0, 0, 0, 0, 0}));  // short chunk
  EXPECT_EQ(send(host.Data(1, chunk(1, 1024))), (Bytes{0, 0, 0, 0, 1}));
  // A duplicate of a held packet is accepted again without moving the count.
  EXPECT_EQ(send(host.Data(1, chunk(1, 1024))), (Bytes{0, 0, 0, 0, 1}));  // again: still 1
  EXPECT_EQ(send(host.Data(2, chunk(2, 1024))), (Bytes{0, 0, 0, 0, 2}));
  EXPECT_EQ(send(host.Request(3)), (Bytes{0, 0, 0, 0, 2}));
  // 452 bytes complete the 2500, so the status turns to 3 with value 3, and later requests repeat
  // it.
  EXPECT_EQ(send(host.Data(3, chunk(3, 452))), (Bytes{3, 0, 0, 0, 3}));  // all received
  EXPECT_EQ(send(host.Request(3)), (Bytes{3, 0, 0, 0, 3}));
  // Packets of another command number are not part of this transfer.
  host.SetCommandNumber(host.CommandNumber() + 5);
  host.Send(host.Request(1));
  WirePacket none;
  EXPECT_FALSE(host.Receive(none, 200));
  EXPECT_TRUE(box.sim->WaitForTrace("rx ignored reason=other-command-number", 1000));
}

TEST(SimCommands, RefusalsCarryTheBoxCodes) {
  Box box({});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  struct Case {
    std::string line;
    std::uint32_t code;
  };
  // The cases run in order on one box, so the state changes with each accepted command. For
  // example, "burn" gives 0x10002 before any address, 0x10004 after an address with no transfer,
  // and 35 after "transfer 100" with no data sent.
  const std::vector<Case> cases = {
      {"burn\r", 0x10002},  // no address yet
      {"address 262144\r", 0x10001}, {"address 4096\r", 0},
      {"burn\r", 0x10004},           {"transfer 262145\r", 0x10005},
      {"transfer 100\r", 0},         {"burn\r", 35},  // nothing of the 100 bytes has come
      {"transfer 0\r", 0},           {"burn\r", 0x10004},
      {"dump 0 262145\r", 0x10001},  {"dump 262144 0\r", 0x10001},
      {"address 12\r\r", 0x10000},   {"address 12", 0x10000},
      {"address -1\r", 0x10000},     {"transfer -z 5\r", 0x10000},
      {"flash\r", 0x10000},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 0;
    const std::uint8_t status = StatusOf(host, c.line, value);
    // A non-zero code must come with status 1 and carry the code as the value; a zero code means
    // status 0 and value 0.
    EXPECT_EQ(status, c.code ? 1 : 0) << testing::PrintToString(c.line);
    EXPECT_EQ(value, c.code) << testing::PrintToString(c.line);
  }
}

TEST(SimDump, ReadsTheFlashFileWithBlankPacketsForErasedBlocks) {
  // 1024 lines up with the 4 KiB blocks and 2040 does not, so the two sizes test blank detection
  // both aligned and straddling.
  for (std::uint32_t packetSize : {1024u, 2040u}) {
    SCOPED_TRACE(packetSize);
    // A flash of our own: data and erased 4 KiB blocks in turn.
    const Bytes contents = Pattern(kFlashSize, 11);
    const std::string dir = ::testing::TempDir();
    // The packet size and process id in the name keep each case and parallel test runs from
    // sharing one file.
    const std::string flashPath =
        dir + "/stbsim-dump-" + std::to_string(packetSize) + "-" + std::to_string(::getpid()) + ".bin";
    {
      std::ofstream out(flashPath, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    }
    SimProcess::Options options;
    options.args = {"--state", "protocol", "--dump-packet-size", std::to_string(packetSize)};
    options.flashPath = flashPath;
    SimProcess sim(options);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    SimHost host(sim.LinkPath());
    ASSERT_TRUE(host.Handshake());
    std::uint32_t value = 0;
    // The command is sent with both arguments zero, and ReadDump then expects `total` to equal the
    // whole flash.
    ASSERT_EQ(StatusOf(host, "dump 0 0\r", value), 0);
    Bytes dumped;
    std::uint32_t total = 0;
    std::size_t blanks = 0;
    ASSERT_TRUE(host.ReadDump(dumped, total, &blanks));
    EXPECT_EQ(total, kFlashSize);
    EXPECT_EQ(dumped, contents);
    // Every 1 KiB packet inside an erased 4 KiB block is blank; 2040-byte
    // packets straddle the blocks and fewer are.
    if (packetSize == 1024) {
      // With 1 KiB packets half of all packets are blank: 262144 / 1024 / 2 = 128.
      EXPECT_EQ(blanks, kFlashSize / 1024 / 2);
    } else {
      EXPECT_GT(blanks, 0u);
    }
    // Past the end the box has nothing more.
    host.Send(host.Request(static_cast<std::uint32_t>((kFlashSize + packetSize - 1) / packetSize + 1)));
    WirePacket end;
    ASSERT_TRUE(host.Receive(end));
    EXPECT_EQ(end.payload, (Bytes{3, 0, 0, 0, 0}));
    // Removed only when the assertions above pass; a failing case leaves its file in the temp
    // directory.
    std::remove(flashPath.c_str());
  }
}

TEST(SimDump, HostStatus4AbandonsTheDump) {
  Box box({});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  std::uint32_t value = 0;
  ASSERT_EQ(StatusOf(host, "dump 0 0\r", value), 0);
  host.Send(host.Request(0));
  WirePacket p;
  ASSERT_TRUE(host.Receive(p));
  // Status 4 from the host cancels the dump, so the request for packet 1 below must get no answer.
  host.Send(host.Status(4, 0));
  EXPECT_TRUE(box.sim->WaitForTrace("dialogue cancelled-by-host dump", 2000));
  host.Send(host.Request(1));
  EXPECT_FALSE(host.Receive(p, 200));
}

TEST(SimReboot, GoesBackToOffOrEndsTheProcess) {
  {
    Box box({});
    ASSERT_BOX(box);
    std::uint32_t value = 0;
    EXPECT_EQ(StatusOf(*box.host, "reboot\r", value), 0);
    EXPECT_TRUE(box.sim->WaitForTrace("state off reason=reboot", 2000));
    // OFF again: the old firmware ignores the handshake.
    EXPECT_FALSE(box.host->Handshake(false, 200));
  }
  {
    Box box({"--exit-after-reboot"});
    ASSERT_BOX(box);
    std::uint32_t value = 0;
    EXPECT_EQ(StatusOf(*box.host, "reboot\r", value), 0);
    EXPECT_EQ(box.sim->WaitExit(5000), 0);
    // symlink_status checks the link itself, so a dangling link left behind would still fail this
    // expectation.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(box.sim->LinkPath())));
  }
}

TEST(SimFaults, DroppedAckIsAnsweredOnRepeat) {
  // --drop-ack 2 drops the answer to the second command. "address" is command 1, so the unanswered
  // one is "transfer", traced as cmd=2.
  Box box({"--drop-ack", "2"});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  std::uint32_t value = 0;
  ASSERT_EQ(StatusOf(host, "address 0\r", value), 0);
  host.SendCommand("transfer 10\r");
  WirePacket ack;
  EXPECT_FALSE(host.Receive(ack, 300));
  EXPECT_TRUE(box.sim->WaitForTrace("fault drop-ack n=2 cmd=2 status=0 value=0", 1000));
  host.RepeatCommand("transfer 10\r");
  ASSERT_TRUE(host.Receive(ack));
  EXPECT_EQ(ack.payload, (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(ack.attempt, 1);
}

TEST(SimFaults, CorruptedPacketsFailTheirCrc) {
  struct Case {
    std::string option;
    stbsim::PacketScanner::Event event;
  };
  // Corrupt-packet option "1" must break only the payload CRC, and "1:8" only the header CRC.
  for (const Case& c : {Case{"1", stbsim::PacketScanner::Event::kBadPayloadCrc},
                        Case{"1:8", stbsim::PacketScanner::Event::kBadHeaderCrc}}) {
    SCOPED_TRACE(c.option);
    Box box({"--corrupt-packet", c.option});
    ASSERT_BOX(box);
    box.host->SendCommand("address 0\r");
    // Read the raw answer and feed it to a scanner of our own.
    Bytes wire;
    // The raw bytes bypass the host's own scanner, so the corrupted packet is checked here and not
    // silently skipped.
    box.host->Line().Read(wire, 28, 3000);
    stbsim::PacketScanner scanner;
    std::vector<stbsim::PacketScanner::Event> events;
    for (std::uint8_t b : wire) {
      const auto e = scanner.Feed(b);
      if (e != stbsim::PacketScanner::Event::kNone) events.push_back(e);
    }
    // Exactly one event must come from the damaged answer: the CRC failure named for this case,
    // and nothing else.
    EXPECT_EQ(events, std::vector<stbsim::PacketScanner::Event>{c.event});
    // The next packet is whole again.
    box.host->RepeatCommand("address 0\r");
    WirePacket ack;
    EXPECT_TRUE(box.host->Receive(ack));
  }
}

TEST(SimFaults, GarbageBeforeAPacket) {
  Box box({"--garbage-before", "1:12"});
  ASSERT_BOX(box);
  box.host->SendCommand("address 0\r");
  WirePacket ack;
  ASSERT_TRUE(box.host->Receive(ack));
  EXPECT_EQ(ack.payload, (Bytes{0, 0, 0, 0, 0}));
  // The bytes injected before the packet must land in Strays() unchanged and in order, and the
  // packet after them must still be decoded.
  EXPECT_EQ(box.host->Strays(), (Bytes{'H', 0x00, 'H', 'E', 0xFF, 'H', 'E', 'A', 0x60, 'D', 0x0D, 0x42}));
}

TEST(SimFaults, CommandRefusedWithGivenCode) {
  // "transfer:34:1" refuses the transfer once with code 34. "reboot:65541" carries no count and is
  // refused on both tries below.
  Box box({"--fail-command", "transfer:34:1", "--fail-command", "reboot:65541"});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  std::uint32_t value = 0;
  EXPECT_EQ(StatusOf(host, "transfer 10\r", value), 1);
  EXPECT_EQ(value, 34u);
  // A refused command asked again is carried out again: now accepted.
  host.RepeatCommand("transfer 10\r");
  WirePacket ack;
  ASSERT_TRUE(host.Receive(ack));
  EXPECT_EQ(ack.payload, (Bytes{0, 0, 0, 0, 0}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(StatusOf(host, "reboot\r", value), 1);
    EXPECT_EQ(value, 65541u);
  }
}

// Sends the address, a 3000-byte image and "burn"; true when all three were
// accepted.
bool StartBurn(SimHost& host, const Bytes& image) {
  std::uint32_t value = 0;
  // The && chain stops at the first refused step, so a false result means no burn was started
  // after that step.
  return StatusOf(host, "address 0\r", value) == 0 &&
         StatusOf(host, "transfer " + std::to_string(image.size()) + "\r", value) == 0 && host.SendStream(image) &&
         StatusOf(host, "burn\r", value) == 0;
}

TEST(SimFaults, SilentBurnSaysNothingUntilAskedAgain) {
  // The repeated "burn" learns the outcome, or the status it is told to give.
  const std::pair<std::vector<std::string>, std::uint8_t> cases[] = {
      {{"--silent-burn"}, 3}, {{"--silent-burn", "--burn-repeat-status", "0"}, 0}};
  for (const auto& [args, repeatStatus] : cases) {
    SCOPED_TRACE(repeatStatus);
    Box box(args);
    ASSERT_BOX(box);
    SimHost& host = *box.host;
    const Bytes image = Pattern(3000, 1);
    ASSERT_TRUE(StartBurn(host, image));
    WirePacket p;
    // A silent burn sends neither busy nor progress within 500 ms. The trace below shows it
    // finished anyway.
    EXPECT_FALSE(host.Receive(p, 500));
    EXPECT_TRUE(box.sim->WaitForTrace("burn done addr=0 len=3000", 2000));
    host.RepeatCommand("burn\r");
    ASSERT_TRUE(host.Receive(p));
    // The repeated "burn" gets 3 by default, or the status set with --burn-repeat-status.
    EXPECT_EQ(p.payload, (Bytes{repeatStatus, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(box.sim->ReadFlash(), 0, image.size()), image);
  }
}

TEST(SimFaults, QuietBurnReportsItsFailureAfterTheSpell) {
  Box box({"--burn-quiet", "300", "--burn-fail", "65540", "--burn-repeat-status", "0"});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  ASSERT_TRUE(StartBurn(host, Pattern(3000, 2)));
  const auto accepted = std::chrono::steady_clock::now();

  // Neither busy nor progress: the next packet is the failure.
  WirePacket p;
  ASSERT_TRUE(host.Receive(p));
  // --burn-quiet 300 means the failure cannot arrive sooner than 300 ms after acceptance.
  EXPECT_GE(std::chrono::steady_clock::now() - accepted, std::chrono::milliseconds(300));
  EXPECT_EQ(p.type, stbsim::kPacketStatus);
  EXPECT_EQ(p.command, host.CommandNumber());
  // The value is big-endian: 65540 = 0x00010004 gives the bytes 00 01 00 04 after status 1.
  EXPECT_EQ(p.payload, (Bytes{1, 0x00, 0x01, 0x00, 0x04}));
  EXPECT_EQ(box.sim->ReadFlash(), Bytes(kFlashSize, 0xFF)) << "a failed burn leaves the flash alone";
  // Asked again, the box gives the status it was told to.
  host.RepeatCommand("burn\r");
  ASSERT_TRUE(host.Receive(p));
  EXPECT_EQ(p.payload, (Bytes{0, 0, 0, 0, 0}));
  // The repeat answered 0, but the trace still records the failure code.
  EXPECT_TRUE(box.sim->WaitForTrace("fault burn-fail code=65540", 2000));
}

TEST(SimFaults, DumpRefusedAtPacketK) {
  // --refuse-dump "2:0" refuses packet 2 with value 0; packets 0 and 1 come normally.
  Box box({"--refuse-dump", "2:0"});
  ASSERT_BOX(box);
  SimHost& host = *box.host;
  std::uint32_t value = 0;
  ASSERT_EQ(StatusOf(host, "dump 0 0\r", value), 0);
  WirePacket p;
  for (std::uint32_t k : {0u, 1u}) {
    host.Send(host.Request(k));
    ASSERT_TRUE(host.Receive(p));
    EXPECT_EQ(p.type, stbsim::kPacketData);
    // Each data packet begins with its own number as a big-endian 32-bit value.
    EXPECT_EQ(GetBe32(p.payload.data()), k);
  }
  // Packet 2 is refused every time it is asked for.
  for (int i = 0; i < 2; ++i) {
    host.Send(host.Request(2));
    ASSERT_TRUE(host.Receive(p));
    EXPECT_EQ(p.type, stbsim::kPacketStatus);
    EXPECT_EQ(p.payload, (Bytes{1, 0, 0, 0, 0}));
  }
  EXPECT_TRUE(box.sim->WaitForTrace("fault refuse-dump num=2 value=0", 2000));
}

TEST(SimFaults, DumpAnnouncesMoreThan8MiB) {
  Box box({"--dump-total", "9437184"});
  ASSERT_BOX(box);
  std::uint32_t value = 0;
  ASSERT_EQ(StatusOf(*box.host, "dump 0 0\r", value), 0);
  box.host->Send(box.host->Request(0));
  WirePacket p;
  ASSERT_TRUE(box.host->Receive(p));
  // Packet 0 carries number 0 and then the announced total big-endian. 9437184 = 0x00900000 shows
  // as 00 90 00 00.
  EXPECT_EQ(p.payload, (Bytes{0, 0, 0, 0, 0x00, 0x90, 0x00, 0x00}));
}

TEST(SimFaults, OversizePacketAnnouncesMoreThan2044) {
  Box box({"--oversize-packet", "1"});
  ASSERT_BOX(box);
  box.host->SendCommand("address 0\r");
  Bytes wire;
  // Only the first 19 bytes are read; the test needs only the length field at offset 11 and the
  // scanner's verdict on those bytes.
  ASSERT_TRUE(box.host->Line().Read(wire, 19, 3000));
  EXPECT_EQ(GetBe32(&wire[11]), 4096u);
  stbsim::PacketScanner scanner;
  stbsim::PacketScanner::Event last = stbsim::PacketScanner::Event::kNone;
  // Only the last event is kept, so kTooLong must be what the final byte fed produces.
  for (std::uint8_t b : wire) last = scanner.Feed(b);
  EXPECT_EQ(last, stbsim::PacketScanner::Event::kTooLong);
}

}  // namespace
}  // namespace simtest
