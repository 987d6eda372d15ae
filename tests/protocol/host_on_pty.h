// The host's port opened on a fresh pty, with a protocol channel over it
// whose command numbering has just started; the test plays the box on the
// pty (support/scripted_box.h).
#pragma once

#include <gtest/gtest.h>

#include "link/serial_port.h"
#include "protocol/command_exchange.h"
#include "protocol/protocol_state.h"
#include "support/pty_pair.h"

using namespace stbflash;

class HostOnPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(PortOpen(port, pty.DevicePath(), 115200, kParityNone, 1), 0) << port.LastError();
  }
  void TearDown() override { PortClose(port); }

  PtyPair pty;
  SerialPort port;
  ProtocolChannel channel{port};
};
