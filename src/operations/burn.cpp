#include "operations/burn.h"

#include <cstdio>
#include <string>

#include "link/serial_port.h"
#include "operations/operation_context.h"
#include "protocol/transfer_commands.h"
#include "session/shared_state.h"

namespace stbflash {

bool BurnFlash(OperationContext& op, bool holdSuccess) {
  RunObserver& events = op.session.Observer();
  events.OnProgress(RunStep::kBurn, 0, op.session.m_nDownloadLength);

  // The box reports kilobytes written to flash, so the share burned is taken
  // against the image's length as read from the file, also when it was sent
  // compressed.
  const ResultCode result =
      BurnCommand(op.channel, op.session.m_nDownloadLength, op.Progress(&RunSession::ShowBurnProgress));
  if (result != kSuccess) {
    events.OnOperationEnd(RunStep::kBurn, false,
                          std::string(kBurnFailureText) + "\n\n" + BurnFailureReason(op.session, result));
    return false;
  }
  if (!holdSuccess) events.OnOperationEnd(RunStep::kBurn, true, kBurnSuccessText);
  return true;
}

std::string BurnFailureReason(const RunSession& session, ResultCode result) {
  if (PortLineFailed(session.port)) return session.PortFailureReason();
  char number[32];
  std::snprintf(number, sizeof number, result >= 0x10000 ? "error 0x%X" : "error %u", static_cast<unsigned>(result));
  std::string reason(number);
  const std::string words = ResultText(result);
  if (!words.empty()) reason.append(": ").append(words);
  return reason;
}

}  // namespace stbflash
