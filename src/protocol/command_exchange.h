// Numbered command packets and their acknowledgement.
#pragma once

#include <cstdint>

#include "base/result_codes.h"
#include "protocol/protocol_state.h"

namespace stbflash {

// The command number and attempt live in the channel; every
// packet the host sends carries them.

// retry 0: new command (number + 1, attempt 0); retry 1: same number,
// attempt + 1. Returns SendPacket's result; a line longer than kMaxPayload
// gives 25 without sending.
ResultCode SendCommandPacket(ProtocolChannel& channel, const char* line, int retry);
// Discards both port queues, then up to 5 attempts, each waiting replyLimitMs
// for the box's status packet. Status 0, 2 or 3 for the current command
// number accepts (0). A refusal (status 1 or 4 and up) carries a code: from
// 0x10000 up it ends the exchange at once, below it the attempt is retried;
// a refusal with code 0 counts as 10 ("Target return error when oprate!").
// Any other reply is 32. A cancel of the run while an attempt waits ends
// the exchange with 6, without further attempts. Returns 0, a box code, 6,
// or the last attempt's code; writes its diagnostic lines to ProtocolLog.
ResultCode ExecuteCommand(ProtocolChannel& channel, const char* line, std::uint32_t replyLimitMs);
// The same exchange without log lines, every send (the first included) a
// repeat of the current command: asks the box again about its outcome. On 0,
// *acceptedStatus (when given) receives the status byte of the box's answer
// (0, 2 "still working" or 3), which the exchange itself takes alike; on a
// failure it is left alone.
ResultCode ConfirmCommand(ProtocolChannel& channel, const char* line, std::uint32_t replyLimitMs,
                          std::uint8_t* acceptedStatus = nullptr);

}  // namespace stbflash
