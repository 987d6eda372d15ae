// The objects one run's layers work on, made by a test of a layer without a
// run: the port, the protocol channel over it and the session over it, and,
// for the bring-up and the operations, what their steps need besides. Each
// test makes its own, so nothing of one test reaches another.
//
//   stbtest::OperationPieces pieces;
//   pieces.session.observer.store(&events);
//   ASSERT_EQ(PortOpen(pieces.port, pty.DevicePath(), 115200, kParityNone, 1), 0);
//   OperationContext op = pieces.Context();
//   EXPECT_EQ(ComTest(op), kSuccess);
#pragma once

#include "bringup/bringup_state.h"
#include "bringup/bringup_timing.h"
#include "bringup/project_download.h"
#include "link/serial_port.h"
#include "operations/operation_context.h"
#include "protocol/protocol_state.h"
#include "session/shared_state.h"

using namespace stbflash;

namespace stbtest {

struct LinePieces {
  SerialPort port;
  ProtocolChannel channel{port};
  RunSession session{port};
};

struct BringupPieces : LinePieces {
  BringupTimingSet timing;
  BringupRunState state;
  TargetImageStore store;

  BringupContext Context() { return {session, channel, timing, state, store}; }
};

struct OperationPieces : LinePieces {
  HandshakeLimits handshake;
  FirmwareRunState firmware;

  OperationContext Context() { return {session, channel, handshake, firmware}; }
};

}  // namespace stbtest
