// The transfer, burn and dump dialogues against a box scripted packet by
// packet on a pty, through the real serial layer.
#include "protocol/transfer_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "link/serial_port.h"
#include "protocol/command_exchange.h"
#include "protocol/log_capture.h"
#include "protocol/packet.h"
#include "protocol/protocol_state.h"
#include "scripted_box.h"
#include "session/run_observer.h"
#include "support/pty_pair.h"

using namespace stbflash;

namespace stbtest {
namespace {

class TransferCommandsTest : public ::testing::Test {
 protected:
  // The reply limits are cut short so that each test's silent cycles, retries and give-ups finish
  // in well under a second each, since the box either answers at once or not at all.
  void SetUp() override {
    // The scripted box answers at once or not at all.
    channel.limits.packetReplyMs = 300;
    channel.limits.commandReplyMs = 1000;
    channel.limits.burnReplyMs = 1000;
    // The burn confirmation limit is shorter than the reply limits, so a repeated "burn" that goes
    // unanswered costs a test only a fifth of a second.
    channel.limits.burnConfirmMs = 200;
  }
  // Closes the port and drops the box even when a test failed midway, so no pty or box thread
  // outlives its test.
  void TearDown() override { StopBox(); }

  // Starts the box with `handler` and opens the port onto it.
  void StartBox(ScriptedBox::PacketHandler handler) {
    // The handler is moved into the box, so any state it captured by value, such as a shared
    // counter, now lives in the box for the rest of the test.
    m_box = std::make_unique<ScriptedBox>(std::move(handler));
    ASSERT_TRUE(m_box->Ready());
    // A failure here prints the port's own error text, and the open uses 115200 baud, even parity
    // and one stop bit.
    ASSERT_EQ(PortOpen(port, m_box->DevicePath(), 115200, kParityEven, 1), 0) << port.LastError();
  }
  // Ends the box's thread, so what its handler recorded can be read.
  void JoinBox() { m_box->Stop(); }
  // Closes the host side first and then destroys the box, so tests that loop over cases can call
  // StartBox again on a fresh pty and a closed port.
  void StopBox() {
    PortClose(port);
    m_box.reset();
  }
  // With no box started it returns an empty list instead of touching a null pointer, so Log and
  // its type filter are usable at any time.
  std::vector<BoxPacket> Log() { return m_box ? m_box->Received() : std::vector<BoxPacket>{}; }
  // Keeps the packets of one type in arrival order, which is the order the sequence checks below
  // compare against.
  std::vector<BoxPacket> Log(std::uint8_t type) {
    std::vector<BoxPacket> out;
    for (const BoxPacket& p : Log()) {
      if (p.type == type) out.push_back(p);
    }
    return out;
  }
  // The host's status-4 packet reaches the box a moment after the command
  // returns.
  bool WaitForStatusFour() {
    // Polls the box's log until a status packet whose payload is exactly status 4 followed by a
    // zero value appears, or until the bound of 5000 passes.
    return WaitUntil(
        [&] {
          for (const BoxPacket& p : Log(kPacketStatus)) {
            if (p.payload.size() == 5 && p.payload[0] == 4 && p.Be32(1) == 0) return true;
          }
          return false;
        },
        5000);
  }

  // Records the share each progress report shows, in percent.
  ProgressFn RecordProgress() {
    // The percentages are expected to be truncated shares: 1024 of 2500 bytes is 40.96 and is
    // recorded as 40.
    return [this](std::uint64_t done, std::uint64_t total) { m_progress.push_back(ProgressPercent(done, total)); };
  }
  // Asks to stop once m_cancelAfterProgress reports have arrived.
  CancelFn CancelPoll() {
    // Returns 1 to ask for a stop. A negative threshold never cancels; a threshold of 2 cancels on
    // the first poll after the second progress report.
    return [this] { return m_cancelAfterProgress >= 0 && int(m_progress.size()) >= m_cancelAfterProgress ? 1 : 0; };
  }

  SerialPort port;
  ProtocolChannel channel{port};
  std::vector<int> m_progress;
  int m_cancelAfterProgress = -1;  // never
  std::unique_ptr<ScriptedBox> m_box;
};

// Gives test images whose neighbouring bytes differ by 7, or by 8 where i crosses a multiple of
// 251: i=250 gives 218 and i=251 gives 222. No 1024-byte chunk is therefore all 0xFF.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + i / 251);
  return bytes;
}

// Accepts commands and acknowledges each data packet with its number;
// `hook` may answer a packet differently (return true with `out` set).
ScriptedBox::PacketHandler Receiver(Bytes* received, std::function<bool(const BoxPacket&, Bytes& out)> hook = nullptr) {
  // The last accepted packet number is kept in a shared pointer, so every copy of the returned
  // handler sees and advances the same count.
  auto lastHeld = std::make_shared<std::uint32_t>(0);
  return [received, hook, lastHeld](const BoxPacket& p) -> Bytes {
    Bytes out;
    if (hook && hook(p, out)) return out;
    if (p.type == kPacketCommand) return StatusFrame(p.number, 0, 0);
    if (p.type == kPacketData) {
      std::uint32_t n = p.Be32(0);
      // Only the next packet in order is stored. A repeat or a skipped number leaves the received
      // bytes unchanged, and the payload is stored without its first four bytes, the packet
      // number.
      if (n == *lastHeld + 1) {
        received->insert(received->end(), p.payload.begin() + 4, p.payload.end());
        *lastHeld = n;
      }
      // Each data packet is acknowledged with the highest number held, so a packet that arrives
      // out of order gets the earlier number back.
      return StatusFrame(p.number, 0, *lastHeld);
    }
    // A request gets the same answer as a data packet, namely the last packet held, so the host
    // can learn where to resume.
    if (p.type == kPacketRequest) return StatusFrame(p.number, 0, *lastHeld);
    return {};
  };
}

TEST_F(TransferCommandsTest, PlainTransferSendsNumberedChunksAndReportsProgress) {
  Bytes received;
  StartBox(Receiver(&received));
  Bytes image = Pattern(2500);
  Bytes buffer = image;

  // The image size 2500 equals the buffer's capacity here. Progress and cancel go through the
  // fixture's recorders.
  EXPECT_EQ(TransferCommand(channel, buffer.data(), 2500, buffer.size(), RecordProgress(), CancelPoll()), kSuccess);
  JoinBox();

  EXPECT_EQ(received, image);
  EXPECT_EQ(m_progress, (std::vector<int>{40, 81, 100}));
  std::vector<BoxPacket> commands = Log(kPacketCommand);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Text(), "transfer 2500\r");
  std::vector<BoxPacket> data = Log(kPacketData);
  ASSERT_EQ(data.size(), 3u);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].Be32(0), i + 1);
    EXPECT_EQ(data[i].number, commands[0].number) << "data packets carry the transfer's command number";
    sizes.push_back(data[i].payload.size() - 4);
  }
  // 2500 bytes split as 1024 + 1024 + 452, so the chunk size is 1024 and the last chunk carries
  // the remainder.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024, 452}));
}

// Inverts the first half and halves the size, 3000 to 1500. The box must then receive exactly
// those inverted bytes, which proves the compressed stream is what goes out.
ResultCode HalveImage(std::uint8_t* image, std::uint32_t* size, std::size_t) {
  for (std::uint32_t i = 0; i < *size / 2; ++i) image[i] = std::uint8_t(~image[i]);
  *size /= 2;
  return kSuccess;
}
// Refuses compression, so the host is expected to send the image unchanged and announce only one
// size.
ResultCode DeclineImage(std::uint8_t*, std::uint32_t*, std::size_t) { return kGenericError; }

TEST_F(TransferCommandsTest, CompressedTransferAnnouncesBothSizesAndSendsTheStream) {
  Bytes received;
  StartBox(Receiver(&received));
  Bytes buffer = Pattern(3000);
  Bytes expected(buffer.begin(), buffer.begin() + 1500);
  for (auto& b : expected) b = std::uint8_t(~b);
  channel.m_pfnCompressImage = HalveImage;

  EXPECT_EQ(TransferCommand(channel, buffer.data(), 3000, buffer.size(), RecordProgress(), CancelPoll()), kSuccess);
  JoinBox();

  EXPECT_EQ(Log(kPacketCommand).at(0).Text(), "transfer -z 3000 1500\r");
  EXPECT_EQ(received, expected);
  EXPECT_EQ(m_progress.back(), 100);
}

TEST_F(TransferCommandsTest, DeclinedCompressionSendsTheImageAsRead) {
  Bytes received;
  StartBox(Receiver(&received));
  Bytes image = Pattern(1500);
  Bytes buffer = image;
  channel.m_pfnCompressImage = DeclineImage;

  EXPECT_EQ(TransferCommand(channel, buffer.data(), 1500, buffer.size(), RecordProgress(), CancelPoll()), kSuccess);
  JoinBox();

  EXPECT_EQ(Log(kPacketCommand).at(0).Text(), "transfer 1500\r");
  EXPECT_EQ(received, image);
}

TEST_F(TransferCommandsTest, AckNamingAnEarlierPacketGetsTheSamePacketAgain) {
  Bytes received;
  bool refused = false;
  StartBox(Receiver(&received, [&](const BoxPacket& p, Bytes& out) {
    // Only the first copy of packet 2 is refused. Later copies and all other packets take the
    // normal Receiver path.
    if (p.type != kPacketData || p.Be32(0) != 2 || refused) return false;
    refused = true;  // the box says it still holds only packet 1
    out = StatusFrame(p.number, 0, 1);
    return true;
  }));
  Bytes image = Pattern(3000);
  Bytes buffer = image;

  EXPECT_EQ(TransferCommand(channel, buffer.data(), 3000, buffer.size(), RecordProgress(), CancelPoll()), kSuccess);
  JoinBox();

  std::vector<std::uint32_t> numbers;
  for (const BoxPacket& p : Log(kPacketData)) numbers.push_back(p.Be32(0));
  // Packet 2 appears twice because the acknowledgement naming packet 1 makes the host resend it
  // directly, without a request packet in between.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 2, 3}));
  EXPECT_TRUE(Log(kPacketRequest).empty());
  EXPECT_EQ(received, image);
}

// After three failed cycles any status-0 answer ends the bad spell: the
// counter starts again and "OK" is logged, also when the box names an earlier
// packet (which then goes again). A later failure counts from 1, so no
// progress dot follows.
TEST_F(TransferCommandsTest, AnyAcceptingAnswerAfterThreeFailuresResetsTheCounter) {
  LogCapture log(channel);
  Bytes received;
  int silentRequests = 0;
  int packetTwoSeen = 0;
  StartBox(Receiver(&received, [&](const BoxPacket& p, Bytes& out) {
    // Returning true with `out` left empty sends no answer at all, so the first two copies of
    // packet 2 look lost to the host.
    if (p.type == kPacketData && p.Be32(0) == 2) {
      ++packetTwoSeen;
      return packetTwoSeen < 3;  // lost twice; the third copy is taken
    }
    if (p.type == kPacketRequest && silentRequests < 2) {
      ++silentRequests;  // failed cycles 2 and 3
      return true;
    }
    // From the third request on, each request is answered with value 1. That answer is accepting
    // yet names an earlier packet, so packet 2 goes again.
    if (p.type == kPacketRequest) {
      out = StatusFrame(p.number, 0, 1);  // it holds packet 1 only
      return true;
    }
    return false;
  }));
  Bytes image = Pattern(3000);
  Bytes buffer = image;

  EXPECT_EQ(TransferCommand(channel, buffer.data(), 3000, buffer.size(), RecordProgress(), CancelPoll()), kSuccess);
  JoinBox();
  EXPECT_EQ(received, image);
  // Each log entry pairs a level with its text. Only one warning is logged before the "OK",
  // because the warning comes only after three failed cycles.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{2, "\r\n->Warning:download packet:2 Error! Retry."}, {2, "OK"}}));
}

TEST_F(TransferCommandsTest, LostAckIsFollowedByARequestNotARetransmission) {
  Bytes received;
  bool dropped = false;
  auto held = std::make_shared<std::uint32_t>(0);
  // The held counter is shared and captured by value. `received` and `dropped` are captured by
  // reference from the test body, which outlives the box.
  StartBox([&, held](const BoxPacket& p) -> Bytes {
    if (p.type == kPacketCommand) return StatusFrame(p.number, 0, 0);
    if (p.type == kPacketRequest) return StatusFrame(p.number, 0, *held);
    std::uint32_t n = p.Be32(0);
    if (n == *held + 1) {
      received.insert(received.end(), p.payload.begin() + 4, p.payload.end());
      *held = n;
    }
    // Packet 2 is still stored before its acknowledgement is withheld, so the following request
    // learns that the box already holds it.
    if (n == 2 && !dropped) {
      dropped = true;  // packet 2 arrived, its acknowledgement is lost
      return {};
    }
    return StatusFrame(p.number, 0, *held);
  });
  Bytes image = Pattern(3000);
  Bytes buffer = image;

  EXPECT_EQ(TransferCommand(channel, buffer.data(), 3000, buffer.size(), RecordProgress(), CancelPoll()), kSuccess);
  JoinBox();

  std::vector<std::pair<int, std::uint32_t>> sequence;
  for (const BoxPacket& p : Log()) {
    // The first four payload bytes of a request name a packet number as well, so requests and data
    // packets can be listed in one sequence.
    if (p.type != kPacketCommand) sequence.push_back({p.type, p.Be32(0)});
  }
  EXPECT_EQ(sequence, (std::vector<std::pair<int, std::uint32_t>>{
                          {kPacketData, 1}, {kPacketData, 2}, {kPacketRequest, 2}, {kPacketData, 3}}));
  EXPECT_EQ(received, image);
}

TEST_F(TransferCommandsTest, FinishedStatusMidwayEndsWithSuccessAndFullProgress) {
  Bytes received;
  StartBox(Receiver(&received, [](const BoxPacket& p, Bytes& out) {
    if (p.type != kPacketData || p.Be32(0) != 2) return false;
    // Status 3 mid-transfer means finished, so the host stops after packet 2 of the five it would
    // need for 5000 bytes.
    out = StatusFrame(p.number, 3, 0);
    return true;
  }));
  Bytes buffer = Pattern(5000);

  EXPECT_EQ(TransferCommand(channel, buffer.data(), 5000, buffer.size(), RecordProgress(), CancelPoll()), kSuccess);
  JoinBox();

  // Packet 1's acknowledgement gives 1024 of 5000 bytes, or 20.48, recorded as 20. The finished
  // status then reports 100.
  EXPECT_EQ(m_progress, (std::vector<int>{20, 100}));
  EXPECT_EQ(Log(kPacketData).size(), 2u);
}

TEST_F(TransferCommandsTest, EmptyTransferEndsOnceTheCommandIsAccepted) {
  Bytes received;
  StartBox(Receiver(&received));
  // A one-byte variable supplies a valid pointer while both the size and the capacity are zero.
  std::uint8_t none = 0;

  EXPECT_EQ(TransferCommand(channel, &none, 0, 0, RecordProgress(), CancelPoll()), kSuccess);

  EXPECT_EQ(Log(kPacketCommand).at(0).Text(), "transfer 0\r");
  EXPECT_TRUE(Log(kPacketData).empty());
  EXPECT_TRUE(m_progress.empty());
}

TEST_F(TransferCommandsTest, CancelTellsTheBoxWithStatusFourAndReturnsSix) {
  Bytes received;
  StartBox(Receiver(&received));
  Bytes buffer = Pattern(5000);
  // With a threshold of 2, the cancel poll fires after the second progress report, so exactly two
  // data packets go out before the host stops.
  m_cancelAfterProgress = 2;

  EXPECT_EQ(TransferCommand(channel, buffer.data(), 5000, buffer.size(), RecordProgress(), CancelPoll()), kUserCancel);

  EXPECT_EQ(Log(kPacketData).size(), 2u);
  ASSERT_TRUE(WaitForStatusFour());
}

TEST_F(TransferCommandsTest, BoxCodesEndATransferOnlyFromTheBoxVerdictRangeUp) {
  struct Case {
    std::uint32_t code;
    ResultCode result;
    std::size_t requests;  // retry cycles that followed
  } cases[] = {{kStbNotEnoughBuffer, kStbNotEnoughBuffer, 0}, {kStbCompressError, kSuccess, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Bytes received;
    bool complained = false;
    StartBox(Receiver(&received, [&](const BoxPacket& p, Bytes& out) {
      if (p.type != kPacketData || p.Be32(0) != 2 || complained) return false;
      complained = true;
      out = StatusFrame(p.number, 1, c.code);
      return true;
    }));
    Bytes image = Pattern(3000);
    Bytes buffer = image;

    EXPECT_EQ(TransferCommand(channel, buffer.data(), 3000, buffer.size(), RecordProgress(), CancelPoll()), c.result);
    EXPECT_EQ(Log(kPacketRequest).size(), c.requests);
    // Each case gets a fresh box and port, so the request count starts from zero.
    StopBox();
  }
}

// --- burn ---------------------------------------------------------------

struct BurnCase {
  // Used as the test's parameter name and, through PrintTo, in failure listings.
  const char* name;
  // Each function builds one frame for the command number it is given. The frames are appended in
  // order behind the acceptance.
  std::vector<Bytes (*)(std::uint32_t)> reports;  // sent after the acknowledgement
  std::uint32_t imageSize;
  ResultCode result;
  std::vector<int> progress;
  bool confirmed;  // a repeated "burn" command followed
};

// Burn status frames use status 2 for busy, 3 for done and 1 for failed, with the value carried as
// a failure code.
Bytes Busy(std::uint32_t n) { return StatusFrame(n, 2, 0); }
Bytes Done(std::uint32_t n) { return StatusFrame(n, 3, 0); }
Bytes Failed0(std::uint32_t n) { return StatusFrame(n, 1, 0); }
Bytes FailedNothing(std::uint32_t n) { return StatusFrame(n, 1, kStbNothingToBurn); }
// Text reports travel in data packets, the text after the packet number. The cases expect "B" to
// carry progress, "F" to end with success and "E" to end with kBurnError.
Bytes B512(std::uint32_t n) { return TextFrame(n, 1, "B512"); }
Bytes B2000(std::uint32_t n) { return TextFrame(n, 2, "B2000"); }
Bytes BNegative(std::uint32_t n) { return TextFrame(n, 3, "B-5"); }
Bytes F(std::uint32_t n) { return TextFrame(n, 4, "F"); }
Bytes E(std::uint32_t n) { return TextFrame(n, 4, "E"); }
Bytes Foreign(std::uint32_t n) { return StatusFrame(n + 1000, 2, 0); }  // another command's number

// Test listings show a case's name, not its bytes.
void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.name; }

class BurnCommandTest : public TransferCommandsTest, public ::testing::WithParamInterface<BurnCase> {};

TEST_P(BurnCommandTest, FollowsTheBoxReports) {
  const BurnCase& c = GetParam();
  StartBox([&](const BoxPacket& p) -> Bytes {
    if (p.type != kPacketCommand) return {};
    // The attempt byte is nonzero on a repeated "burn", which is answered with a bare acceptance
    // and no further report.
    if (p.attempt > 0) return StatusFrame(p.number, 0, 0);  // the confirmation
    Bytes out = StatusFrame(p.number, 0, 0);
    // All reports are sent in the same answer as the acceptance, so the host reads them straight
    // after its command without waiting.
    for (auto report : c.reports) {
      Bytes r = report(p.number);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  });

  EXPECT_EQ(BurnCommand(channel, c.imageSize, RecordProgress()), c.result);

  EXPECT_EQ(m_progress, c.progress);
  std::vector<BoxPacket> commands = Log(kPacketCommand);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0].Text(), "burn\r");
  // A second command packet exists only when the host repeated "burn" as a confirmation.
  EXPECT_EQ(commands.size() > 1, c.confirmed);
  // A repeated "burn" must reuse the number of the first one, since the box's reports are matched
  // by that number.
  for (const BoxPacket& p : commands) EXPECT_EQ(p.number, commands[0].number);
}

// With an image of 1<<20 bytes, B512 is expected as 50, so 512 counts as 512 of the image's 1024
// units of 1024 bytes. B2000 would exceed 100 and is clamped; B-5 is clamped to 0. Each Foreign
// frame is expected to cost one quiet cycle, and the fifth brings a confirmation.
INSTANTIATE_TEST_SUITE_P(
    Reports, BurnCommandTest,
    ::testing::Values(
        BurnCase{
            "ProgressClampedThenF", {Busy, B512, B2000, BNegative, F}, 1 << 20, kSuccess, {50, 100, 0, 100}, false},
        BurnCase{"FinishedStatus", {Busy, Done}, 1 << 20, kSuccess, {100}, false},
        BurnCase{"FailureWithValueZeroIsSuccess", {Failed0}, 1 << 20, kSuccess, {}, false},
        BurnCase{"FailureCode", {B512, FailedNothing}, 1 << 20, kStbNothingToBurn, {50}, false},
        BurnCase{"BurnErrorReport", {B512, E}, 1 << 20, kBurnError, {50}, false},
        BurnCase{"FourQuietCyclesNeedNoConfirmation",
                 {Foreign, Foreign, Foreign, Foreign, F},
                 1 << 20,
                 kSuccess,
                 {100},
                 false},
        BurnCase{"FiveQuietCyclesAreConfirmed",
                 {Foreign, Foreign, Foreign, Foreign, Foreign, F},
                 1 << 20,
                 kSuccess,
                 {100, 100},
                 true},
        BurnCase{"ZeroImageSizeDoesNotDivide", {B512, F}, 0, kSuccess, {100, 100}, false},
        // The box's own failure stands though a repeated "burn" is accepted.
        BurnCase{"FailureAfterFiveQuietCyclesStands",
                 {Foreign, Foreign, Foreign, Foreign, Foreign, FailedNothing},
                 1 << 20,
                 kStbNothingToBurn,
                 {},
                 false},
        BurnCase{"BurnErrorAfterFiveQuietCyclesStands",
                 {Foreign, Foreign, Foreign, Foreign, Foreign, E},
                 1 << 20,
                 kBurnError,
                 {},
                 false},
        BurnCase{"FailureWithValueZeroAfterFiveQuietCyclesIsConfirmed",
                 {Foreign, Foreign, Foreign, Foreign, Foreign, Failed0},
                 1 << 20,
                 kSuccess,
                 {100},
                 true}),
    [](const ::testing::TestParamInfo<BurnCase>& info) { return std::string(info.param.name); });

// A box that accepts "burn" and then reports nothing; `repeated` answers each
// repeated "burn".
ScriptedBox::PacketHandler SilentAfterAccepting(std::function<Bytes(std::uint32_t number)> repeated) {
  // The first "burn" is accepted with nothing after it, so the host's silence handling decides
  // what comes next.
  return [repeated](const BoxPacket& p) -> Bytes {
    if (p.type != kPacketCommand) return {};
    return p.attempt == 0 ? StatusFrame(p.number, 0, 0) : repeated(p.number);
  };
}

TEST_F(TransferCommandsTest, SilentBurnIsJudgedByTheAnswerToTheRepeatedBurn) {
  // A 400 silence limit on a 100 cycle makes the host ask again after about four quiet cycles.
  channel.limits.burnCycleMs = 100;
  channel.limits.burnSilenceMs = 400;
  // Status 0 is the command's first answer again: no final report. Status 3
  // is the box's own "done", its final report whichever way it comes (the
  // 'F' was lost on the line).
  const struct {
    std::uint8_t status;
    ResultCode result;
    std::vector<int> progress;
  } cases[] = {
      {kStatusAccepted, kBurnNoFinalReport, {}},
      {kStatusFinished, kSuccess, {100}},
  };
  for (const auto& c : cases) {
    // The cast makes the trace print the status as a number; a uint8_t would otherwise stream as a
    // character.
    SCOPED_TRACE(int(c.status));
    // The fixture's progress list persists across loop cases, so it is emptied before each one.
    m_progress.clear();
    StartBox(SilentAfterAccepting([status = c.status](std::uint32_t n) { return StatusFrame(n, status, 0); }));

    EXPECT_EQ(BurnCommand(channel, 1 << 20, RecordProgress()), c.result);

    EXPECT_EQ(m_progress, c.progress);
    std::vector<BoxPacket> commands = Log(kPacketCommand);
    ASSERT_EQ(commands.size(), 2u);
    // The second command is the repeated "burn", marked by an attempt value of 1.
    EXPECT_EQ(commands[1].attempt, 1);
    StopBox();
  }
}

TEST_F(TransferCommandsTest, BoxStillWorkingIsWaitedForAndItsReportTaken) {
  channel.limits.burnCycleMs = 100;
  channel.limits.burnSilenceMs = 400;
  // "Still working", and the burn ends a moment later.
  StartBox(SilentAfterAccepting([](std::uint32_t n) {
    Bytes out = StatusFrame(n, kStatusBusy, 0);
    Bytes f = TextFrame(n, 1, "F");
    out.insert(out.end(), f.begin(), f.end());
    return out;
  }));

  EXPECT_EQ(BurnCommand(channel, 1 << 20, RecordProgress()), kSuccess);

  EXPECT_EQ(m_progress, (std::vector<int>{100}));
  EXPECT_EQ(Log(kPacketCommand).size(), 2u) << "the busy answer counts as a report: no second confirmation";
}

TEST_F(TransferCommandsTest, BoxForeverStillWorkingFailsAfterTheBound) {
  // With a 200 silence limit inside a 1000 bound, the host may ask again at most 1000/200 = 5
  // times, plus one last question.
  channel.limits.burnCycleMs = 50;
  channel.limits.burnSilenceMs = 200;
  channel.limits.burnStillWorkingMs = 1000;
  StartBox(SilentAfterAccepting([](std::uint32_t n) { return StatusFrame(n, kStatusBusy, 0); }));

  EXPECT_EQ(BurnCommand(channel, 1 << 20, RecordProgress()), kBurnNoFinalReport);

  EXPECT_TRUE(m_progress.empty());
  // Asked again at each silence limit while within the bound, then given up:
  // at most one question per silence limit in the bound, plus the last.
  std::size_t confirmations = Log(kPacketCommand).size() - 1;
  // At least two questions show that a busy answer earns another wait instead of ending the burn.
  EXPECT_GE(confirmations, 2u);
  EXPECT_LE(confirmations, 1000u / 200u + 1);
}

TEST_F(TransferCommandsTest, BurnOnADeadBoxGivesUpWithTheConfirmationFailure) {
  channel.limits.burnCycleMs = 100;
  channel.limits.burnSilenceMs = 400;
  // Accepts "burn", then never says anything again.
  StartBox([](const BoxPacket& p) -> Bytes {
    return p.type == kPacketCommand && p.attempt == 0 ? StatusFrame(p.number, 0, 0) : Bytes{};
  });

  // Five unanswered confirmations end the burn with the reply failure itself, not with a
  // burn-specific code.
  EXPECT_EQ(BurnCommand(channel, 1 << 20, RecordProgress()), kNoPacket);

  EXPECT_TRUE(m_progress.empty());
  EXPECT_EQ(Log(kPacketCommand).size(), 6u);  // "burn", then five confirmation attempts
}

// --- dump ---------------------------------------------------------------

// Serves `flash` in packets of `packetSize` (erased packets blank), packet 0
// announcing `announced`; `hook` may answer a request differently.
ScriptedBox::PacketHandler Flash(const Bytes& flash, std::uint32_t announced, std::size_t packetSize = 1024,
                                 std::function<bool(const BoxPacket&, Bytes& out)> hook = nullptr) {
  // Request 0 is answered with a data packet numbered 0 whose payload is the announced total.
  // Request k serves bytes (k-1)*packetSize up to packetSize more.
  return [flash, announced, packetSize, hook](const BoxPacket& p) -> Bytes {
    Bytes out;
    if (hook && hook(p, out)) return out;
    if (p.type == kPacketCommand) return StatusFrame(p.number, 0, 0);
    if (p.type != kPacketRequest) return {};
    std::uint32_t k = p.Be32(0);
    if (k == 0) {
      Bytes total;
      PutBe32(total, announced);
      return DataFrame(p.number, 0, total);
    }
    // With packets of 1024 and 3000 bytes of flash, request 3 serves bytes 2048 to 2999, 952
    // bytes, and request 4 starts at 3072, which gets the finished status.
    std::size_t from = (k - 1) * packetSize;
    if (from >= flash.size()) return StatusFrame(p.number, 3, 0);
    std::size_t to = std::min(flash.size(), from + packetSize);
    Bytes piece(flash.begin() + long(from), flash.begin() + long(to));
    // A piece that is all 0xFF goes as a blank frame carrying only its packet number, and the host
    // must fill those bytes itself.
    bool erased = std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0xFF; });
    return erased ? BlankFrame(p.number, k, std::uint32_t(4 + piece.size())) : DataFrame(p.number, k, piece);
  };
}

// Fill value for bytes the host must leave alone, so any write past the allowed range shows up as
// a changed guard.
constexpr std::uint8_t kGuard = 0xA5;

TEST_F(TransferCommandsTest, DumpFillsTheBufferWithDataAndBlankPackets) {
  Bytes flash = Pattern(3000);
  // The second 1024-byte packet is erased, so the dump mixes data, blank and data packets.
  std::fill(flash.begin() + 1024, flash.begin() + 2048, 0xFF);
  StartBox(Flash(flash, 3000));
  Bytes buffer(4096, kGuard);
  std::uint32_t total = 0;

  EXPECT_EQ(DumpCommand(channel, buffer.data(), buffer.size(), &total, RecordProgress(), CancelPoll(), 0, 0), kSuccess);

  EXPECT_EQ(total, 3000u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3000), flash);
  // The byte just past the announced total must keep its guard, even though the buffer has room
  // for 4096.
  EXPECT_EQ(buffer[3000], kGuard);
  // Shares of 3000 bytes after each packet: 1024 gives 34.13, 2048 gives 68.27, and 3000 gives
  // 100.
  EXPECT_EQ(m_progress, (std::vector<int>{34, 68, 100}));
  EXPECT_EQ(Log(kPacketCommand).at(0).Text(), "dump 0 0\r");
  std::vector<std::uint32_t> asked;
  for (const BoxPacket& p : Log(kPacketRequest)) asked.push_back(p.Be32(0));
  // No request for packet 4 goes out, because the host stops asking once the announced total has
  // arrived.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST_F(TransferCommandsTest, DumpAsksAgainForAPacketThatCameWrong) {
  Bytes flash = Pattern(2048);
  bool wrong = false;
  StartBox(Flash(flash, 2048, 1024, [&](const BoxPacket& p, Bytes& out) {
    if (p.type != kPacketRequest || p.Be32(0) != 1 || wrong) return false;
    wrong = true;
    // A full packet numbered 2 in reply to request 1 must be discarded, not written, and request 1
    // repeated.
    out = DataFrame(p.number, 2, Bytes(1024, 0x11));  // not the packet asked for
    return true;
  }));
  Bytes buffer(4096, kGuard);
  std::uint32_t total = 0;

  EXPECT_EQ(DumpCommand(channel, buffer.data(), buffer.size(), &total, RecordProgress(), CancelPoll(), 0, 0), kSuccess);

  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2048), flash);
  std::vector<std::uint32_t> asked;
  for (const BoxPacket& p : Log(kPacketRequest)) asked.push_back(p.Be32(0));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1, 1, 2}));
}

TEST_F(TransferCommandsTest, DumpEndingsAndRefusals) {
  // Cases traced: a total of 0 is refused. 3000 announced over 2000 of flash ends early with the
  // finished status. 5000 exceeds a capacity of 4096. A 1500 total with 1024-byte packets is
  // overrun by packet 2, whose 1024 more bytes reach 2048.
  struct Case {
    const char* name;
    std::uint32_t announced;
    std::size_t flashSize;
    std::size_t capacity;
    std::size_t packetSize;
    ResultCode result;
    bool toldToStop;  // a status-4 packet went to the box
  } cases[] = {
      {"announces nothing", 0, 1000, 4096, 1024, kGenericError, false},
      {"ends before the announced total", 3000, 2000, 4096, 1024, kStbNotDumpAll, false},
      {"announces more than the buffer", 5000, 5000, 4096, 1024, kErrorDumpLen, true},
      {"packet runs past the total", 1500, 3000, 4096, 1024, kErrorDumpLen, true},
      {"total fills the buffer exactly", 3000, 3000, 3000, 1024, kSuccess, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes flash = Pattern(c.flashSize);
    StartBox(Flash(flash, c.announced, c.packetSize));
    // The buffer is larger than any capacity passed, so the guard check also covers bytes beyond
    // the capacity the host was given.
    Bytes buffer(8192, kGuard);
    std::uint32_t total = 0;

    EXPECT_EQ(DumpCommand(channel, buffer.data(), c.capacity, &total, RecordProgress(), CancelPoll(), 0, 0), c.result);

    // The announced total is reported back even when the dump fails.
    EXPECT_EQ(total, c.announced);
    // Nothing beyond what was both announced and room for.
    std::size_t limit = std::min<std::size_t>(c.capacity, c.announced);
    // Nothing at or beyond the smaller of capacity and announced total may be written, so an
    // overrunning packet must be rejected whole, not partly copied.
    for (std::size_t i = limit; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kGuard) << "byte " << i;
    }
    if (c.toldToStop) {
      EXPECT_TRUE(WaitForStatusFour());
    }
    StopBox();
  }
}

TEST_F(TransferCommandsTest, DumpRefusedMidwayFailsWhateverTheValue) {
  // Refused at packet 2 of 3: a value of 0 is no success either.
  const std::pair<std::uint32_t, ResultCode> cases[] = {{0x2A, 0x2A}, {0, kTargetReturnError}};
  for (const auto& [refused, result] : cases) {
    const std::uint32_t value = refused;  // a lambda may not capture a structured binding (clang 14)
    SCOPED_TRACE(value);
    Bytes flash = Pattern(3000);
    StartBox(Flash(flash, 3000, 1024, [value](const BoxPacket& p, Bytes& out) {
      if (p.type != kPacketRequest || p.Be32(0) != 2) return false;
      out = StatusFrame(p.number, 1, value);
      return true;
    }));
    Bytes buffer(4096, kGuard);
    std::uint32_t total = 0;

    EXPECT_EQ(DumpCommand(channel, buffer.data(), buffer.size(), &total, RecordProgress(), CancelPoll(), 0, 0), result);

    // Only packet 1 was stored: 1024 of 3000 bytes is 34.13, recorded as 34.
    EXPECT_EQ(m_progress, (std::vector<int>{34}));
    // Packet 2's refusal must leave every byte from offset 1024 onward at its guard value.
    EXPECT_TRUE(std::all_of(buffer.begin() + 1024, buffer.end(), [](std::uint8_t b) { return b == kGuard; }));
    StopBox();
    // Cleared after each case so the next case's progress starts empty.
    m_progress.clear();
  }
}

TEST_F(TransferCommandsTest, CancelDuringADumpTellsTheBoxAndReturnsSix) {
  Bytes flash = Pattern(5000);
  StartBox(Flash(flash, 5000));
  Bytes buffer(8192);
  std::uint32_t total = 0;
  // Cancels on the first poll after packet 1's progress report, mid-dump, and the host must still
  // tell the box with a status-4 packet.
  m_cancelAfterProgress = 1;

  EXPECT_EQ(DumpCommand(channel, buffer.data(), buffer.size(), &total, RecordProgress(), CancelPoll(), 0, 0),
            kUserCancel);

  EXPECT_TRUE(WaitForStatusFour());
}

}  // namespace
}  // namespace stbtest
