#include "protocol/command_exchange.h"

#include <cstdio>
#include <cstring>

#include "link/serial_port.h"
#include "protocol/packet.h"

namespace stbflash {

namespace {

constexpr int kMaxAttempts = 5;
// Codes from here up are the box's verdict on the command itself (bad
// parameters, address overflow...): asking again cannot change them.
constexpr std::uint32_t kFirstBoxVerdict = 0x10000;

// One send of the command and the judgement of its reply. Returns true when
// the exchange is over (accepted, or refused for good) and false when the
// attempt ended and another one may follow; *code is the outcome either way,
// and *status the status byte of an accepting reply.
bool RunAttempt(ProtocolChannel& channel, const char* line, int retry, std::uint32_t replyLimitMs, ResultCode* code,
                std::uint8_t* status) {
  *code = SendCommandPacket(channel, line, retry);
  if (*code != kSuccess) return false;
  Packet reply;
  *code = ReceivePacket(channel, reply, replyLimitMs);
  if (*code != kSuccess) return false;
  // Only a 5-byte status packet for the current command acknowledges it; a
  // late answer to an earlier command is not ours. Attempt and blank flag of
  // the reply are not looked at.
  if (reply.type != kPacketStatus || reply.commandNumber != channel.m_nCommandNumber || reply.length != 5) {
    *code = kPacketNotRecognized;
    return false;
  }
  const std::uint8_t answer = reply.payload[0];
  if (answer == kStatusAccepted || answer == kStatusBusy || answer == kStatusFinished) {
    *code = kSuccess;
    *status = answer;
    return true;
  }
  const std::uint32_t value = ReadBe32(reply.payload + 1);
  // A refusal that names no code is still a refusal: report it as an error
  // of the target rather than letting 0 pass for success.
  *code = value == 0 ? kTargetReturnError : static_cast<ResultCode>(value);
  return value >= kFirstBoxVerdict;
}

// A cancel cuts the wait for the reply short; it must not turn the cut into
// a burst of attempts that nobody waits for. The exchange ends as cancelled.
bool CancelledInFlight(const ProtocolChannel& channel, ResultCode* code) {
  if (!PortCancelled(channel.port)) return false;
  *code = kUserCancel;
  return true;
}

}  // namespace

ResultCode SendCommandPacket(ProtocolChannel& channel, const char* line, int retry) {
  if (retry == 0) {
    channel.m_nCommandAttempt = 0;
    ++channel.m_nCommandNumber;
  } else {
    ++channel.m_nCommandAttempt;
  }
  const std::size_t length = strnlen(line, kMaxPayload + 1);
  if (length > kMaxPayload) {
    channel.Log(0, "\r\n->Error:%s", "Send Packet Data Error!");
    return kSendDataPacketError;
  }
  Packet packet{};
  packet.type = kPacketCommand;
  packet.commandNumber = channel.m_nCommandNumber;
  packet.attempt = channel.m_nCommandAttempt;
  packet.length = static_cast<std::uint32_t>(length);
  std::memcpy(packet.payload, line, length);
  return SendPacket(channel, packet);
}

ResultCode ExecuteCommand(ProtocolChannel& channel, const char* line, std::uint32_t replyLimitMs) {
  // Whatever an earlier exchange left in the queues (a late reply, a half
  // sent packet) must not be taken for this command's answer.
  PortPurge(channel.port);
  ResultCode code = kSuccess;
  std::uint8_t status = 0;
  bool attemptEnded = false;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (RunAttempt(channel, line, attempt == 1 ? 0 : 1, replyLimitMs, &code, &status)) break;
    if (CancelledInFlight(channel, &code)) break;
    attemptEnded = true;
    if (attempt == 1) {
      char text[258] = "";
      LookupResultText(code, text);
      channel.Log(0, "\r\n->Error:%s in execute command:%s Retry.", text, line);
    } else {
      channel.Log(0, "%s", ".");
    }
  }
  if (code == kSuccess && attemptEnded) channel.Log(0, "%s", "OK");
  return code;
}

ResultCode ConfirmCommand(ProtocolChannel& channel, const char* line, std::uint32_t replyLimitMs,
                          std::uint8_t* acceptedStatus) {
  PortPurge(channel.port);
  ResultCode code = kSuccess;
  std::uint8_t status = 0;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (RunAttempt(channel, line, 1, replyLimitMs, &code, &status)) break;
    if (CancelledInFlight(channel, &code)) break;
  }
  if (acceptedStatus && code == kSuccess) *acceptedStatus = status;
  return code;
}

}  // namespace stbflash
