// The second half of an upgrade: have the box burn what the download left in
// its memory, following its progress. Not cancellable.
#pragma once

#include <string>

#include "base/result_codes.h"
#include "session/shared_state.h"

namespace stbflash {

struct OperationContext;  // operation_context.h

// The burn's texts for the operator: as it starts, and at its end.
inline constexpr const char kBurnWarningText[] = "Start burning. DO NOT power off!";
inline constexpr const char kBurnSuccessText[] =
    "Program upgrade finished successfully .\n\nClick \"Next\" to upgrade other data.\n\nClick \"Finished\" to "
    "exit.";
inline constexpr const char kBurnFailureText[] = "Burning flash is failed.\n\nClick \"Back\" to try again.";

// Reports the outcome (OnOperationEnd with kBurn) and returns true when the
// box reported the burn done; the worker reboots the box after it in either
// case. A failure's text says why as a paragraph of its own (BurnFailureReason). With `holdSuccess` a success is not
// reported: the caller has more to check first (the verify) and reports it then.
bool BurnFlash(OperationContext& op, bool holdSuccess = false);

// Why a burn ended with `result`: the line's state when it failed (the
// device pulled, the box gone), else the code and its text ("error 13: Burn
// error!"; a box's own codes in hexadecimal).
std::string BurnFailureReason(const RunSession& session, ResultCode result);

}  // namespace stbflash
