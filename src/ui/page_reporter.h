// The wizard's pages as the run's events reach them: controls by the ids the
// Transfer and Burn pages give them, the sheet's buttons, message boxes.
//
// PageEventAdapter turns the run's events (session/run_observer.h) into
// the changes of these controls, in the order the pages make them; the
// wizard's reporter carries them out on its widgets, and tests record them.
// Nothing here includes Qt, so the core's tests can check a run down to the
// page's controls without a display.
#pragma once

#include <string_view>

#include "session/run_observer.h"

namespace stbflash {

// Controls of the Transfer and Burn pages, by the ids the pages give them.
enum ControlId : int {
  kCtlStatus1 = 1006,  // status line 1
  kCtlDone1 = 1007,    // its "Done" mark
  kCtlStatus2 = 1008,  // status line 2 (no step shows it)
  kCtlDone2 = 1009,
  kCtlStatus3 = 1010,  // status line 3
  kCtlDone3 = 1011,
  kCtlTransferBar = 1012,  // transfer progress, 0..100
  kCtlTransferPct = 1013,  // its percentage label
  kCtlResultText = 1016,   // result text of the Transfer page
  kCtlFailureText = 1026,  // failure area of the Transfer page
  kCtlBurnWarning = 1025,  // "Start burning. DO NOT power off!"
  kCtlBurnBar = 1018,
  kCtlBurnPct = 1019,
  kCtlBurnSuccess = 1020,
  kCtlBurnFailure = 1024,
};

// The sheet's buttons. Back, Next and Finish double as the flags of
// SetWizardButtons (1, 2, 4).
enum WizardButton : int {
  kButtonBack = 1,
  kButtonNext = 2,
  kButtonFinish = 4,
  kButtonCancel = 8,
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void SetControlText(int id, std::string_view text) = 0;
  virtual void ShowControl(int id, bool show) = 0;
  virtual void SetProgressRange(int id, int low, int high) = 0;
  virtual void SetProgressPos(int id, int pos) = 0;
  virtual void EnableButton(int button, bool enable) = 0;
  virtual void FocusButton(int button) = 0;
  // Queued: Back/Next/Finish enabled exactly as the flags say.
  virtual void SetWizardButtons(int flags) = 0;
  // Modal, owned by the sheet; returns a MessageAnswer.
  virtual int MessageBox(std::string_view text, std::string_view caption, int icon, int buttons) = 0;
};

// The run's events on the pages' controls.
class PageEventAdapter final : public RunObserver {
 public:
  explicit PageEventAdapter(Reporter& pages) : m_pages(pages) {}

  void OnStatus(RunStep step, std::string_view text) override;
  void OnStepDone(RunStep step) override;
  void OnHandOver() override;
  void OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) override;
  void OnBurnQuestion(std::string_view warning) override;
  int Ask(std::string_view text, std::string_view caption, int icon, int buttons) override;
  void OnFailure(std::string_view text) override;
  void OnOperationEnd(RunStep step, bool ok, std::string_view text) override;
  void OnRunEnd(bool ok) override;

 private:
  Reporter& m_pages;
};

}  // namespace stbflash
