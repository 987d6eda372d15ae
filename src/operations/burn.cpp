#include "operations/burn.h"

#include "operations/shared_state.h"
#include "protocol/transfer_commands.h"

void BurnFlash() {
  Reporter& report = Report();
  report.SetProgressPos(kCtlBurnBar, 0);
  report.SetProgressRange(kCtlBurnBar, 0, 100);
  report.ShowControl(kCtlBurnBar, true);
  report.SetControlText(kCtlBurnPct, "0%");
  report.ShowControl(kCtlBurnPct, true);

  // The box reports kilobytes written to flash, so the percentage is taken
  // against the image's length as read from the file, also when it was sent
  // compressed.
  if (BurnCommand(g_nDownloadLength, ShowBurnProgress) != kSuccess) {
    SetWizardButtons(kButtonBack);
    report.ShowControl(kCtlBurnFailure, true);
    return;
  }
  report.ShowControl(kCtlBurnSuccess, true);
  SetWizardButtons(kButtonNext | kButtonFinish);
  report.EnableButton(kButtonNext, true);
  report.EnableButton(kButtonFinish, true);
}
