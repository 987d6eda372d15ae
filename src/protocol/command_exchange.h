// Numbered command packets and their acknowledgement.
#pragma once

#include <cstdint>

#include "protocol/result_codes.h"

// Live for the whole program; every packet the host sends carries them.
extern std::uint32_t g_nCommandNumber;
extern std::uint8_t g_nCommandAttempt;

// retry 0: new command (number + 1, attempt 0); retry 1: same number,
// attempt + 1.
ResultCode SendCommandPacket(const char* line, int retry);
// Up to 5 attempts; 0, a box code, or the last attempt's code.
ResultCode ExecuteCommand(const char* line, std::uint32_t replyLimitMs);
// Asks the box again about the current command (every send is a repeat).
ResultCode ConfirmCommand(const char* line, std::uint32_t replyLimitMs);
