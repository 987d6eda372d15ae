// What the operations (serial test, download, burn, dump, verify) work on,
// all of one run: its session (settings, cancel flag, observer; its port),
// its protocol channel, the serial test's timing and its firmware.
#pragma once

#include <cstdint>

#include "operations/handshake.h"
#include "operations/prepared_firmware.h"
#include "protocol/protocol_state.h"
#include "session/shared_state.h"

namespace stbflash {

struct OperationContext {
  RunSession& session;
  ProtocolChannel& channel;
  const HandshakeLimits& handshake;
  FirmwareRunState& firmware;

  SerialPort& Port() const { return session.port; }
  // The session's cancel poll, for the commands.
  CancelFn CancelPoll() const {
    return [&run = session] { return run.IsCancelRequested(); };
  }
  // One of the session's progress reports (RunSession::ShowBurnProgress...).
  ProgressFn Progress(void (RunSession::*show)(std::uint64_t, std::uint64_t) const) const {
    return [&run = session, show](std::uint64_t done, std::uint64_t total) { (run.*show)(done, total); };
  }
};

}  // namespace stbflash
