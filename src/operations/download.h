// The first half of an upgrade: send the firmware image into the box's
// memory (compressed when that makes it smaller). Nothing is burned here.
#pragma once

#include "base/result_codes.h"

namespace stbflash {

struct OperationContext;  // operation_context.h

// Sends the image of m_strFileName (from offset m_nBootChunkSize unless the
// boot loader is included): the run's prepared firmware when it is that file
// (prepared_firmware.h), else read and compressed here. Stores the image's
// length in the session's m_nDownloadLength and keeps what was sent in
// the firmware state's `sent`. 0; 6 (cancelled); 18, 19, 20 (file failures, each after
// its message box); otherwise the transfer's result. On success the observer
// hears the transfer's figures (OnTransferDone) and is asked for the
// go-ahead to burn (OnBurnQuestion with the warning below).
ResultCode DownloadData(OperationContext& op);

inline constexpr const char kBurnQuestionText[] =
    "Warning:\n\nClick \"Next\" to start burning. Old data will be lost. And the process CAN NOT be interrupted. "
    "Click \"Back\" to re-download.";

}  // namespace stbflash
