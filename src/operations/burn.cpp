#include "operations/burn.h"

#include "protocol/transfer_commands.h"
#include "session/shared_state.h"

bool BurnFlash(bool holdSuccess) {
  RunObserver& events = Events();
  events.OnProgress(RunStep::kBurn, 0, Session().m_nDownloadLength);

  // The box reports kilobytes written to flash, so the share burned is taken
  // against the image's length as read from the file, also when it was sent
  // compressed.
  const bool ok = BurnCommand(Session().m_nDownloadLength, ShowBurnProgress) == kSuccess;
  if (!ok || !holdSuccess) events.OnOperationEnd(RunStep::kBurn, ok, ok ? kBurnSuccessText : kBurnFailureText);
  return ok;
}
