#include "protocol/command_exchange.h"

#include <cstring>

#include "link/serial_port.h"
#include "protocol/packet.h"

namespace {

constexpr int kMaxAttempts = 5;
// Codes from here up are the box's verdict on the command itself (bad
// parameters, address overflow...): asking again cannot change them.
constexpr std::uint32_t kFirstBoxVerdict = 0x10000;

// One send of the command and the judgement of its reply. Returns true when
// the exchange is over (accepted, or refused for good) and false when the
// attempt ended and another one may follow; *code is the outcome either way,
// and *status the status byte of an accepting reply.
bool RunAttempt(const char* line, int retry, std::uint32_t replyLimitMs, ResultCode* code, std::uint8_t* status) {
  *code = SendCommandPacket(line, retry);
  if (*code != kSuccess) return false;
  Packet reply;
  *code = ReceivePacket(reply, replyLimitMs);
  if (*code != kSuccess) return false;
  // Only a 5-byte status packet for the current command acknowledges it; a
  // late answer to an earlier command is not ours. Attempt and blank flag of
  // the reply are not looked at.
  if (reply.type != kPacketStatus || reply.commandNumber != ProtocolState().m_nCommandNumber || reply.length != 5) {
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
bool CancelledInFlight(ResultCode* code) {
  if (!PortByteSource().Cancelled()) return false;
  *code = kUserCancel;
  return true;
}

}  // namespace

ResultCode SendCommandPacket(const char* line, int retry) {
  if (retry == 0) {
    ProtocolState().m_nCommandAttempt = 0;
    ++ProtocolState().m_nCommandNumber;
  } else {
    ++ProtocolState().m_nCommandAttempt;
  }
  const std::size_t length = strnlen(line, kMaxPayload + 1);
  if (length > kMaxPayload) {
    if (ProtocolState().ProtocolLog) ProtocolState().ProtocolLog(0, "\r\n->Error:%s", "Send Packet Data Error!");
    return kSendDataPacketError;
  }
  Packet packet{};
  packet.type = kPacketCommand;
  packet.commandNumber = ProtocolState().m_nCommandNumber;
  packet.attempt = ProtocolState().m_nCommandAttempt;
  packet.length = static_cast<std::uint32_t>(length);
  std::memcpy(packet.payload, line, length);
  return SendPacket(packet);
}

ResultCode ExecuteCommand(const char* line, std::uint32_t replyLimitMs) {
  // Whatever an earlier exchange left in the queues (a late reply, a half
  // sent packet) must not be taken for this command's answer.
  PortPurge();
  ResultCode code = kSuccess;
  std::uint8_t status = 0;
  bool attemptEnded = false;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (RunAttempt(line, attempt == 1 ? 0 : 1, replyLimitMs, &code, &status)) break;
    if (CancelledInFlight(&code)) break;
    attemptEnded = true;
    if (!ProtocolState().ProtocolLog) continue;
    if (attempt == 1) {
      char text[258] = "";
      LookupResultText(code, text);
      ProtocolState().ProtocolLog(0, "\r\n->Error:%s in execute command:%s Retry.", text, line);
    } else {
      ProtocolState().ProtocolLog(0, "%s", ".");
    }
  }
  if (code == kSuccess && attemptEnded && ProtocolState().ProtocolLog) ProtocolState().ProtocolLog(0, "%s", "OK");
  return code;
}

ResultCode ConfirmCommand(const char* line, std::uint32_t replyLimitMs, std::uint8_t* acceptedStatus) {
  PortPurge();
  ResultCode code = kSuccess;
  std::uint8_t status = 0;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (RunAttempt(line, 1, replyLimitMs, &code, &status)) break;
    if (CancelledInFlight(&code)) break;
  }
  if (acceptedStatus && code == kSuccess) *acceptedStatus = status;
  return code;
}
