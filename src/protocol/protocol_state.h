// What one run keeps of the protocol: the command numbering, the time limits
// of the commands, the compressor a transfer offers its image to, and the
// sink of its diagnostic lines.
#pragma once

#include <cstdint>

#include "protocol/protocol_state.h"
#include "protocol/transfer_commands.h"

struct ProtocolRunState {
  // Number of the current command and its attempt (0 for the first send).
  std::uint32_t m_nCommandNumber = 0;
  std::uint8_t m_nCommandAttempt = 0;
  TransferLimits limits;
  // Set by the worker as it starts; empty means never compress.
  CompressFn m_pfnCompressImage = nullptr;
  // The protocol log (level, printf-style line); empty: no log.
  ProtocolLogFn ProtocolLog = nullptr;
};

// The protocol state of the run the calling thread works for, else the
// process's own (base/run_bound.h).
ProtocolRunState& ProtocolState();
