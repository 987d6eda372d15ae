// The host's port opened on a fresh pty, with the command numbering of a
// program that has just started; the test plays the box on the pty
// (support/scripted_box.h).
#pragma once

#include <gtest/gtest.h>

#include "link/serial_port.h"
#include "protocol/command_exchange.h"
#include "support/pty_pair.h"

class HostOnPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(PortOpen(pty.UseAsPort(), 115200, kParityNone, 1), 0) << GlobalPort().LastError();
    ProtocolState().m_nCommandNumber = 0;
    ProtocolState().m_nCommandAttempt = 0;
  }
  void TearDown() override {
    PortClose();
    ClearPreferredPorts();
  }

  PtyPair pty;
};
