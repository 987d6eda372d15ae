#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/shared_state.h"
#include "ui/page_reporter.h"

namespace stbflash {

namespace {

// The synchronisation and the serial test share the Transfer page's first
// status line and its "Done"; the download and the dump the third one.
int StatusLine(RunStep step) {
  return step == RunStep::kDownload || step == RunStep::kDump ? kCtlStatus3 : kCtlStatus1;
}

int DoneMark(RunStep step) { return step == RunStep::kDownload || step == RunStep::kDump ? kCtlDone3 : kCtlDone1; }

}  // namespace

void PageEventAdapter::OnStatus(RunStep step, std::string_view text) {
  m_pages.SetControlText(StatusLine(step), text);
  m_pages.ShowControl(StatusLine(step), true);
}

void PageEventAdapter::OnStepDone(RunStep step) { m_pages.ShowControl(DoneMark(step), true); }

void PageEventAdapter::OnHandOver() { m_pages.ShowControl(kCtlDone1, false); }

void PageEventAdapter::OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) {
  const bool burn = phase == RunStep::kBurn;
  const int bar = burn ? kCtlBurnBar : kCtlTransferBar;
  const int label = burn ? kCtlBurnPct : kCtlTransferPct;
  if (done == 0 && total != 0) {
    // A phase starts: its bar and percentage appear at 0.
    m_pages.SetProgressPos(bar, 0);
    m_pages.SetProgressRange(bar, 0, 100);
    m_pages.ShowControl(bar, true);
    m_pages.SetControlText(label, "0%");
    m_pages.ShowControl(label, true);
    return;
  }
  const int percent = ProgressPercent(done, total);
  m_pages.SetProgressPos(bar, percent);
  m_pages.SetControlText(label, std::to_string(percent) + "%");
}

void PageEventAdapter::OnBurnQuestion(std::string_view warning) {
  m_pages.SetWizardButtons(kButtonBack | kButtonNext);
  m_pages.EnableButton(kButtonBack, true);
  m_pages.EnableButton(kButtonNext, true);
  // The focus goes from Cancel to Next in one move: Next takes it before
  // Cancel is disabled.
  m_pages.FocusButton(kButtonNext);
  m_pages.EnableButton(kButtonCancel, false);
  m_pages.SetControlText(kCtlResultText, warning);
  m_pages.ShowControl(kCtlResultText, true);
}

int PageEventAdapter::Ask(std::string_view text, std::string_view caption, int icon, int buttons) {
  return m_pages.MessageBox(text, caption, icon, buttons);
}

void PageEventAdapter::OnFailure(std::string_view text) {
  m_pages.SetControlText(kCtlFailureText, text);
  m_pages.ShowControl(kCtlFailureText, true);
  m_pages.SetWizardButtons(kButtonBack);
  // Back takes the focus before the button that had it is disabled.
  m_pages.EnableButton(kButtonBack, true);
  m_pages.FocusButton(kButtonBack);
  m_pages.EnableButton(kButtonNext, false);
  m_pages.EnableButton(kButtonFinish, false);
  m_pages.EnableButton(kButtonCancel, false);
}

void PageEventAdapter::OnOperationEnd(RunStep step, bool ok, std::string_view text) {
  if (step == RunStep::kBurn) {
    // The Burn page carries both texts in its template; a failure's text
    // also says why.
    if (!ok) {
      m_pages.SetWizardButtons(kButtonBack);
      m_pages.SetControlText(kCtlBurnFailure, text);
      m_pages.ShowControl(kCtlBurnFailure, true);
      return;
    }
    m_pages.ShowControl(kCtlBurnSuccess, true);
    m_pages.SetWizardButtons(kButtonNext | kButtonFinish);
    m_pages.EnableButton(kButtonNext, true);
    m_pages.EnableButton(kButtonFinish, true);
    return;
  }
  if (!ok) return;  // a failed dump speaks through its failure text
  m_pages.SetControlText(kCtlResultText, text);
  m_pages.ShowControl(kCtlResultText, true);
  m_pages.SetWizardButtons(kButtonNext | kButtonFinish);
  m_pages.EnableButton(kButtonNext, true);
  m_pages.FocusButton(kButtonNext);
  m_pages.EnableButton(kButtonFinish, true);
  m_pages.EnableButton(kButtonCancel, false);
}

void PageEventAdapter::OnRunEnd(bool) {}

}  // namespace stbflash
