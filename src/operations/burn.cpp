#include "operations/burn.h"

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
  const bool ok =
      BurnCommand(op.channel, op.session.m_nDownloadLength, op.Progress(&RunSession::ShowBurnProgress)) == kSuccess;
  if (!ok || !holdSuccess) events.OnOperationEnd(RunStep::kBurn, ok, ok ? kBurnSuccessText : kBurnFailureText);
  return ok;
}

}  // namespace stbflash
