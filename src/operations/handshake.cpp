#include "operations/handshake.h"

#include <cstdio>
#include <cstring>

#include "base/run_bound.h"
#include "base/sleep_ms.h"
#include "link/serial_port.h"
#include "session/shared_state.h"

namespace {

bool IsBannerOrComplement(const std::uint8_t* answer) {
  bool same = true;
  bool inverted = true;
  for (std::uint32_t i = 0; i < kProtocolBannerLength; ++i) {
    std::uint8_t expected = static_cast<std::uint8_t>(kProtocolBanner[i]);
    same = same && answer[i] == expected;
    inverted = inverted && answer[i] == static_cast<std::uint8_t>(0xFF - expected);
  }
  return same || inverted;
}

}  // namespace

HandshakeLimits& HandshakeTiming() { return RunBound<HandshakeLimits>::Current(); }

ResultCode ComtestHandshake(CancelFn cancel) {
  const HandshakeLimits& timing = HandshakeTiming();
  char command[256] = {};
  int commandLength = std::snprintf(command, sizeof command, "comtest %u\r", kProtocolBannerLength);

  PortPurge();
  for (int attempt = 0; attempt < timing.attempts; ++attempt) {
    if (cancel && cancel() == 1) return kUserCancel;
    SleepMs(timing.beforeCommandMs);
    PortPurge();
    // The box echoes the command byte by byte; a lost or wrong echo leaves
    // it with a partial line, which a lone carriage return ends.
    if (PortWriteEchoed(command, static_cast<std::size_t>(commandLength), timing.echoMs) != 0) {
      PortWriteByte(0x0D);
      continue;
    }
    SleepMs(timing.beforeBannerMs);
    if (PortWrite(kProtocolBanner, kProtocolBannerLength) < kProtocolBannerLength) continue;
    std::uint8_t answer[128] = {};
    if (PortReadExact(answer, kProtocolBannerLength, timing.answerMs) != 0) continue;
    if (IsBannerOrComplement(answer)) return kSuccess;
  }
  return kTargetNotConnected;
}

ResultCode ComTest() {
  RunObserver& events = Events();
  if (PortOpen(GetPortPath(), GetBaudRate(), GetParity(), 1) != 0) {
    events.Ask("Can not open serial port!", "Error", kIconNone, kMbOk);
    return kCannotOpenPort;
  }
  SleepMs(HandshakeTiming().settleMs);
  events.OnStatus(RunStep::kSerialTest, "Check serial port status ...");
  if (Session().m_bCancel.load()) return kUserCancel;

  ResultCode result = ComtestHandshake(IsCancelRequested);
  if (result != kSuccess) {
    events.OnStatus(RunStep::kSerialTest, "COM Test Error!");
    return result;
  }
  if (Session().m_bCancel.load()) return kUserCancel;
  events.OnStepDone(RunStep::kSerialTest);
  return kSuccess;
}
