// The serial test that opens each operation: reopen the port with the
// operator's settings and make sure the program now running on the box
// speaks the upgrade protocol.
#pragma once

#include <cstdint>

#include "base/result_codes.h"
#include "protocol/transfer_commands.h"

namespace stbflash {

struct OperationContext;  // operation_context.h

// The protocol banner; the box answers it unchanged or with every bit
// inverted.
constexpr char kProtocolBanner[] = "@VEK PROTOCOL 3.0+";
constexpr std::uint32_t kProtocolBannerLength = sizeof kProtocolBanner - 1;

// Timing of the serial test, in ms. Tests shorten the attempt count so a
// silent box is given up quickly; change only while no serial test runs.
struct HandshakeLimits {
  std::uint32_t settleMs = 500;  // after opening the port, before the first attempt
  int attempts = 200;            // "comtest" attempts before giving up (7)
  std::uint32_t beforeCommandMs = 100;
  std::uint32_t echoMs = 50;  // per echoed byte of the command
  std::uint32_t beforeBannerMs = 200;
  std::uint32_t answerMs = 200;  // for the whole 18-byte answer
};

// Opens the port (1 stop bit) and runs the handshake, showing its progress
// on status line 1. 0, 6 (cancelled), 7 (no answer) or 16 (port not open).
// A failed test leaves the port open; the failure report closes it.
ResultCode ComTest(OperationContext& op);
// The exchange itself on an open port: 0, 6 or 7.
ResultCode ComtestHandshake(SerialPort& port, const HandshakeLimits& timing, CancelFn cancel);

}  // namespace stbflash
