/*
 * Runs the "comtest" exchange that shows a box answers on the serial line. ComTest opens the port
 * with the session's settings, waits settleMs and reports its status. It then runs
 * ComtestHandshake, which makes up to `attempts` tries: each purges the line, sends "comtest N\r"
 * with its echo checked, sends the banner and reads N bytes back. An answer that is the banner or
 * its bytewise complement counts as success. Cancellation is checked before each try and around
 * the handshake.
 */
#include "operations/handshake.h"

#include <cstdio>
#include <cstring>

#include "base/sleep_ms.h"
#include "link/serial_port.h"
#include "operations/operation_context.h"
#include "session/shared_state.h"

namespace stbflash {

namespace {

bool IsBannerOrComplement(const std::uint8_t* answer) {
  bool same = true;
  bool inverted = true;
  // All bytes must match one form; a mix of plain and complemented bytes fails both flags. A sent
  // 0x5A may come back as 0xA5.
  for (std::uint32_t i = 0; i < kProtocolBannerLength; ++i) {
    std::uint8_t expected = static_cast<std::uint8_t>(kProtocolBanner[i]);
    same = same && answer[i] == expected;
    inverted = inverted && answer[i] == static_cast<std::uint8_t>(0xFF - expected);
  }
  return same || inverted;
}

}  // namespace

ResultCode ComtestHandshake(SerialPort& port, const HandshakeLimits& timing, CancelFn cancel) {
  char command[256] = {};
  // The banner length goes into the command, so the box knows how many bytes to answer.
  int commandLength = std::snprintf(command, sizeof command, "comtest %u\r", kProtocolBannerLength);

  PortPurge(port);
  for (int attempt = 0; attempt < timing.attempts; ++attempt) {
    // Only a poll that returns 1 cancels.
    if (cancel && cancel() == 1) return kUserCancel;
    SleepMs(timing.beforeCommandMs);
    // Bytes left over from a failed try are dropped so they are not read as this try's answer.
    PortPurge(port);
    // The box echoes the command byte by byte; a lost or wrong echo leaves
    // it with a partial line, which a lone carriage return ends.
    if (PortWriteEchoed(port, command, static_cast<std::size_t>(commandLength), timing.echoMs) != 0) {
      PortWriteByte(port, 0x0D);
      continue;
    }
    SleepMs(timing.beforeBannerMs);
    // A short write moves on to the next try.
    if (PortWrite(port, kProtocolBanner, kProtocolBannerLength) < kProtocolBannerLength) continue;
    std::uint8_t answer[128] = {};
    if (PortReadExact(port, answer, kProtocolBannerLength, timing.answerMs) != 0) continue;
    if (IsBannerOrComplement(answer)) return kSuccess;
  }
  // Reached only when every try has failed.
  return kTargetNotConnected;
}

ResultCode ComTest(OperationContext& op) {
  RunObserver& events = op.session.Observer();
  if (PortOpen(op.Port(), op.session.GetPortPath(), op.session.GetBaudRate(), op.session.GetParity(), 1) != 0) {
    events.Ask("Can not open serial port!", "Error", kIconNone, kMbOk);
    return kCannotOpenPort;
  }
  SleepMs(op.handshake.settleMs);
  events.OnStatus(RunStep::kSerialTest, "Check serial port status ...");
  // Cancellation is checked only once the port is open.
  if (op.session.m_bCancel.load()) return kUserCancel;

  ResultCode result = ComtestHandshake(op.Port(), op.handshake, op.CancelPoll());
  if (result != kSuccess) {
    events.OnStatus(RunStep::kSerialTest, "COM Test Error!");
    return result;
  }
  if (op.session.m_bCancel.load()) return kUserCancel;
  events.OnStepDone(RunStep::kSerialTest);
  return kSuccess;
}

}  // namespace stbflash
