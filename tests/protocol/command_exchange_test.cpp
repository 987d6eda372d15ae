// The command exchange against a scripted box on a real pty.
#include "protocol/command_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "host_on_pty.h"
#include "link/serial_port.h"
#include "log_capture.h"
#include "protocol/packet.h"
#include "support/pty_pair.h"
#include "support/scripted_box.h"

using namespace stbflash;

namespace {

using namespace stbtest;
using Reply = ScriptedBox::PacketHandler;
// Long enough for a box that answers, short enough that silent attempts
// keep the suite quick.
constexpr std::uint32_t kReplyMs = 400;

// The status names the command numbered one below the one just sent, so the host takes it as no
// reply to its command and sends again.
Reply ForEarlierCommand() {
  return [](const BoxPacket& p) { return StatusFrame(p.number - 1, kStatusAccepted, 0); };
}
// A status frame whose payload is six bytes instead of five; the host rejects it and retries.
Reply WithLength6() {
  return [](const BoxPacket& p) { return Frame(kPacketStatus, p.number, {0, 0, 0, 0, 0, 0}); };
}
// A data-typed packet in place of a status. Sent as the fifth and last answer, it decides the
// result as kPacketNotRecognized.
Reply DataInsteadOfStatus() {
  return [](const BoxPacket& p) { return Frame(kPacketData, p.number, {0, 0, 0, 0, 0}); };
}
// Flipping the low bit of the frame's last byte makes its trailing check fail. The log test shows
// the host reporting this as a CRC error before it retries.
Reply DamagedReply() {
  return [](const BoxPacket& p) {
    Bytes b = StatusFrame(p.number, kStatusAccepted, 0);
    b.back() ^= 1;
    return b;
  };
}
// Acceptance whose attempt byte and blank flag differ from the command's:
// neither is looked at.
Reply AcceptWithOddAttemptAndBlank() {
  return [](const BoxPacket& p) { return Frame(kPacketStatus, 1, p.number, 77, 5, {0, 0, 0, 0, 0}); };
}

// Every exchange starts a fresh ScriptedBox on the fixture's pty, so a script answers only the
// packets of that one call.
class CommandExchangeTest : public HostOnPtyTest {
 protected:
  // Runs `line` on `on` against a box playing `script`; returns the result
  // and the packets the box saw.
  std::pair<ResultCode, std::vector<BoxPacket>> ExecuteOn(ProtocolChannel& on, const char* line,
                                                          std::vector<Reply> script, bool confirm = false) {
    // The box thread starts reading before the command is sent, so the first packet is not missed.
    ScriptedBox box(pty, ScriptedBox::Script(std::move(script)));
    const ResultCode result = confirm ? ConfirmCommand(on, line, kReplyMs) : ExecuteCommand(on, line, kReplyMs);
    // Stop joins the peer thread before the received packets are read, so the list is complete and
    // no longer changing.
    std::vector<BoxPacket> sent = box.Stop();
    // The host sends whole packets and nothing between them.
    EXPECT_TRUE(box.Strays().empty());
    EXPECT_EQ(box.Damaged(), 0);
    return {result, std::move(sent)};
  }
  // The same on the fixture's channel, whose commands go on numbering.
  std::pair<ResultCode, std::vector<BoxPacket>> Execute(const char* line, std::vector<Reply> script,
                                                        bool confirm = false) {
    return ExecuteOn(channel, line, std::move(script), confirm);
  }
};

// One scripted conversation for a first command on a new channel, and the result and number of
// sends it must lead to.
struct ExchangeCase {
  const char* name;
  std::vector<Reply> script;
  ResultCode result;
  int sends;  // all of command number 1, attempts 0, 1, ...
};

// Traced from the cases: a command is sent at most five times. Some refusal codes (34, 41) are
// retried, while 0x10001 and 0xFFFFFFF0 end the exchange after one send even with an acceptance
// queued. A refusal with code 0 gives kTargetReturnError. When attempts run out, the last answer
// decides the result.
TEST_F(CommandExchangeTest, Outcomes) {
  const ExchangeCase cases[] = {
      {"accepted", {Answer(kStatusAccepted)}, kSuccess, 1},
      {"busy counts as accepted", {Answer(kStatusBusy)}, kSuccess, 1},
      {"finished counts as accepted", {Answer(kStatusFinished)}, kSuccess, 1},
      {"attempt and blank flag ignored", {AcceptWithOddAttemptAndBlank()}, kSuccess, 1},
      {"silent, then accepted", {Silent(), Answer(kStatusAccepted)}, kSuccess, 2},
      {"earlier command's reply", {ForEarlierCommand(), Answer(kStatusAccepted)}, kSuccess, 2},
      {"wrong length, then accepted", {WithLength6(), Answer(kStatusAccepted)}, kSuccess, 2},
      {"damaged, then accepted", {DamagedReply(), Answer(kStatusAccepted)}, kSuccess, 2},
      {"refused for good", {Answer(kStatusFailure, 0x10001), Answer(kStatusAccepted)}, 0x10001, 1},
      {"refused for good, high code", {Answer(kStatusFailure, 0xFFFFFFF0)}, ResultCode(0xFFFFFFF0), 1},
      {"refused, then accepted", {Answer(kStatusFailure, 34), Answer(kStatusAccepted)}, kSuccess, 2},
      {"refused five times", std::vector<Reply>(5, Answer(kStatusFailure, kStbCompressError)), kStbCompressError, 5},
      {"status 7 is a refusal", std::vector<Reply>(5, Answer(7, kStbNotAllData)), kStbNotAllData, 5},
      {"refusal without a code", std::vector<Reply>(5, Answer(kStatusFailure, 0)), kTargetReturnError, 5},
      {"last attempt decides",
       {Answer(kStatusFailure, 34), Silent(), WithLength6(), Answer(kStatusFailure, 35), DataInsteadOfStatus()},
       kPacketNotRecognized,
       5},
      {"never answered", {}, kNoPacket, 5},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProtocolChannel fresh{port};  // each case is the first command on its channel
    auto [result, sent] = ExecuteOn(fresh, "address 0\r", c.script);
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(int(sent.size()), c.sends);
    for (int i = 0; i < c.sends; ++i) {
      EXPECT_EQ(sent[i].type, kPacketCommand);
      EXPECT_EQ(sent[i].number, 1u);
      // Retries keep command number 1 and raise only the attempt byte: 0, 1, 2 and so on.
      EXPECT_EQ(sent[i].attempt, i);
      EXPECT_EQ(sent[i].payload, Bytes({'a', 'd', 'd', 'r', 'e', 's', 's', ' ', '0', '\r'}));
    }
  }
}

// The second command gets number 2 and restarts at attempt 0, even though the first took two
// sends.
TEST_F(CommandExchangeTest, EachCommandTakesTheNextNumber) {
  auto [first, sentFirst] = Execute("address 0\r", {Silent(), Answer(kStatusAccepted)});
  auto [second, sentSecond] = Execute("reboot\r", {Answer(kStatusAccepted)});
  EXPECT_EQ(first, kSuccess);
  EXPECT_EQ(second, kSuccess);
  ASSERT_EQ(sentFirst.size(), 2u);
  ASSERT_EQ(sentSecond.size(), 1u);
  EXPECT_EQ(std::pair(sentFirst[0].number, sentFirst[0].attempt), std::pair(1u, std::uint8_t(0)));
  EXPECT_EQ(std::pair(sentFirst[1].number, sentFirst[1].attempt), std::pair(1u, std::uint8_t(1)));
  EXPECT_EQ(std::pair(sentSecond[0].number, sentSecond[0].attempt), std::pair(2u, std::uint8_t(0)));
  EXPECT_EQ(channel.m_nCommandNumber, 2u);
}

// A last argument of 0 starts a new command: number 0xFFFFFFFF wraps to 0 and the attempt is 0. A
// last argument of 1 is a retry: attempt 255 wraps to 0 and the number stays 0. So both packets
// read number 0, attempt 0.
TEST_F(CommandExchangeTest, NumberAndAttemptWrap) {
  channel.m_nCommandNumber = 0xFFFFFFFF;
  EXPECT_EQ(SendCommandPacket(channel, "reboot\r", 0), kSuccess);
  EXPECT_EQ(channel.m_nCommandNumber, 0u);
  channel.m_nCommandAttempt = 255;
  EXPECT_EQ(SendCommandPacket(channel, "reboot\r", 1), kSuccess);
  EXPECT_EQ(channel.m_nCommandAttempt, 0);
  BoxPacket first, second;
  ASSERT_TRUE(ReadHostPacket(pty, first, 2000));
  ASSERT_TRUE(ReadHostPacket(pty, second, 2000));
  EXPECT_EQ(std::pair(first.number, first.attempt), std::pair(0u, std::uint8_t(0)));
  EXPECT_EQ(std::pair(second.number, second.attempt), std::pair(0u, std::uint8_t(0)));
}

// Confirming does not take a new number. It resends command 1 and carries on its attempt count
// from where the execute left it, giving attempts 1 and 2 here.
TEST_F(CommandExchangeTest, ConfirmRepeatsTheCurrentCommand) {
  auto [executed, sentExecute] = Execute("burn\r", {Answer(kStatusAccepted)});
  ASSERT_EQ(executed, kSuccess);
  auto [confirmed, sentConfirm] = Execute("burn\r", {Silent(), Answer(kStatusFinished)}, true);
  EXPECT_EQ(confirmed, kSuccess);
  ASSERT_EQ(sentConfirm.size(), 2u);
  EXPECT_EQ(std::pair(sentConfirm[0].number, sentConfirm[0].attempt), std::pair(1u, std::uint8_t(1)));
  EXPECT_EQ(std::pair(sentConfirm[1].number, sentConfirm[1].attempt), std::pair(1u, std::uint8_t(2)));

  // Its refusals and retries follow the same rule, without log lines.
  LogCapture log(channel);
  // Five refusals continue the same count as attempts 3 to 7, so the last packet carries attempt
  // 7.
  auto [refused, sentRefused] = Execute("burn\r", std::vector<Reply>(5, Answer(kStatusFailure, 13)), true);
  EXPECT_EQ(refused, kBurnError);
  ASSERT_EQ(sentRefused.size(), 5u);
  EXPECT_EQ(sentRefused.back().number, 1u);
  EXPECT_EQ(sentRefused.back().attempt, 7);
  EXPECT_TRUE(log.lines().empty());
}

// The out-parameter gets the status byte of the acceptance. It starts at 0xEE so a value that was
// never written would fail the check.
TEST_F(CommandExchangeTest, ConfirmTellsWhichAcceptanceTheBoxGave) {
  // Status 0, 2 and 3 all accept; a burn needs to know which one came.
  for (std::uint8_t status : {kStatusAccepted, kStatusBusy, kStatusFinished}) {
    SCOPED_TRACE(int(status));
    ScriptedBox box(pty, ScriptedBox::Script({Answer(status)}));
    std::uint8_t answer = 0xEE;
    EXPECT_EQ(ConfirmCommand(channel, "burn\r", kReplyMs, &answer), kSuccess);
    EXPECT_EQ(answer, status);
  }
}

// Traced from the cases: the first retry logs the error text and the command followed by "Retry.".
// Each later retry logs only ".", and a final acceptance logs "OK". A reply for the earlier
// command also counts as a retry. A refusal that ends the exchange at once logs nothing. A damaged
// reply logs its CRC error on a line of its own before the retry line.
TEST_F(CommandExchangeTest, LogLines) {
  struct LogCase {
    const char* name;
    std::vector<Reply> script;
    std::vector<LogLine> lines;
  };
  const LogCase cases[] = {
      {"accepted at once", {Answer(kStatusAccepted)}, {}},
      {"silent, then accepted",
       {Silent(), Answer(kStatusAccepted)},
       {{0, "\r\n->Error:No Packet receive!\r\n in execute command:burn\r Retry."}, {0, "OK"}}},
      {"three failures, then accepted",
       {Answer(kStatusFailure, 34), ForEarlierCommand(), Answer(kStatusFailure, 41), Answer(kStatusBusy)},
       {{0, "\r\n->Error:STB compress transfer data error!\r\n in execute command:burn\r Retry."},
        {0, "."},
        {0, "."},
        {0, "OK"}}},
      {"code without a text",
       {Answer(kStatusFailure, 41), Answer(kStatusAccepted)},
       {{0, "\r\n->Error: in execute command:burn\r Retry."}, {0, "OK"}}},
      {"refused for good", {Answer(kStatusFailure, 0x10004)}, {}},
      {"damaged reply, then accepted",
       {DamagedReply(), Answer(kStatusAccepted)},
       {{0, "\r\n->Error:Check packet data CRC error!"},
        {0, "\r\n->Error:Check packet data CRC error!\r\n in execute command:burn\r Retry."},
        {0, "OK"}}},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(channel);
    Execute("burn\r", c.script);
    EXPECT_EQ(log.lines(), c.lines);
  }
}

// The first failed send logs the header error line and then the retry line; each later failed send
// logs the header error line and then ".". The result is the send error, not a timeout.
TEST_F(CommandExchangeTest, SendFailuresAreRetried) {
  PortClose(port);  // every write now takes nothing
  LogCapture log(channel);
  EXPECT_EQ(ExecuteCommand(channel, "reboot\r", kReplyMs), kSendHeadError);
  const LogLine sendError{0, "\r\n->Error:Send Packet Header Error!"};
  const std::vector<LogLine> expected = {
      sendError, {0, "\r\n->Error:Send packet head error!\r\n in execute command:reboot\r Retry."},
      sendError, {0, "."},
      sendError, {0, "."},
      sendError, {0, "."},
      sendError, {0, "."},
  };
  EXPECT_EQ(log.lines(), expected);
  // All five sends reuse command number 1, so the attempt counter ends at 4.
  EXPECT_EQ(channel.m_nCommandNumber, 1u);
  EXPECT_EQ(channel.m_nCommandAttempt, 4);
}

}  // namespace
