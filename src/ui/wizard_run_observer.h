// What the wizard makes of a run's events: the pages' controls as
// PageEventAdapter sets them, plus the time label beside each percentage
// and a line in the run log for every event.
#pragma once

#include "ui/page_reporter.h"
#include "ui/progress_clock.h"
#include "ui/run_log_buffer.h"

namespace stbflash {

// Time labels of the Transfer and Burn pages: elapsed time, rate and time
// left of the data phase under way.
enum TimeControlId : int {
  kCtlTransferTime = 1090,
  kCtlBurnTime = 1091,
};

class WizardRunObserver final : public RunObserver {
 public:
  WizardRunObserver(Reporter& pages, RunLogBuffer& log) : m_adapter(pages), m_pages(pages), m_log(log) {}

  void OnStatus(RunStep step, std::string_view text) override;
  void OnStepDone(RunStep step) override;
  void OnHandOver() override;
  void OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) override;
  void OnBurnQuestion(std::string_view warning) override;
  int Ask(std::string_view text, std::string_view caption, int icon, int buttons) override;
  void OnTransferDone(const TransferFigures& figures) override;
  void OnVerified() override;
  void OnFailure(std::string_view text) override;
  void OnOperationEnd(RunStep step, bool ok, std::string_view text) override;
  void OnRunEnd(bool ok) override;

 private:
  void Log(RunStep step, std::string_view text);
  // A phase cut short: its time label no longer promises an end.
  void StopClock();

  PageEventAdapter m_adapter;
  Reporter& m_pages;
  RunLogBuffer& m_log;
  // Progress comes from one thread at a time (the worker), one phase after
  // another.
  ProgressClock m_clock;
  int m_timeLabel = kCtlTransferTime;  // the label of the phase under way
};

}  // namespace stbflash
