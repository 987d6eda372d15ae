/*
 * Each run event becomes a line in the run log and is then passed to PageEventAdapter, which sets
 * the pages' controls. Progress also feeds a ProgressClock: when the clock reports a new text, it
 * goes to the time label of the phase under way, which is shown at the phase's start. The log gets
 * the byte count at the start and the final time at the end. A failure stops the clock, and each
 * question is logged together with its answer.
 */
#include "ui/wizard_run_observer.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "session/shared_state.h"

namespace stbflash {

namespace {

// The steady clock keeps elapsed time and rate correct even if the wall clock is set while a phase
// runs.
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Any answer other than Yes or No is logged as OK.
const char* AnswerName(int answer) {
  switch (answer) {
    case kAnswerYes:
      return "Yes";
    case kAnswerNo:
      return "No";
    default:
      return "OK";
  }
}

}  // namespace

void WizardRunObserver::Log(RunStep step, std::string_view text) {
  m_log.AddLine(std::string(RunStepName(step)) + ": " + std::string(text));
}

void WizardRunObserver::OnStatus(RunStep step, std::string_view text) {
  Log(step, text);
  m_adapter.OnStatus(step, text);
}

void WizardRunObserver::OnStepDone(RunStep step) {
  Log(step, "Done");
  m_adapter.OnStepDone(step);
}

void WizardRunObserver::OnHandOver() {
  m_log.AddLine("synchronise: the box's program is started, the line goes to the worker");
  m_adapter.OnHandOver();
}

void WizardRunObserver::OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) {
  m_adapter.OnProgress(phase, done, total);
  // The adapter sees every report, but the label and the log change only when the clock's
  // OnProgress returns true.
  if (!m_clock.OnProgress(done, total, SteadySeconds())) return;
  // The label is remembered so that StopClock later writes to the same phase's label.
  m_timeLabel = phase == RunStep::kBurn ? kCtlBurnTime : kCtlTransferTime;
  m_pages.SetControlText(m_timeLabel, m_clock.Text());
  // With total 1000, the report done 0 shows the label and logs "1000 bytes to move", and done
  // 1000 logs the bytes with the final time.
  if (done == 0) {
    m_pages.ShowControl(m_timeLabel, true);
    Log(phase, std::to_string(total) + " bytes to move");
  } else if (done >= total) {
    Log(phase, std::to_string(done) + " bytes, " + m_clock.Text());
  }
}

void WizardRunObserver::StopClock() {
  // Nothing to stop when no phase has been timed, for example after a failure before any progress.
  if (!m_clock.Running()) return;
  m_clock.Stop(SteadySeconds());
  m_pages.SetControlText(m_timeLabel, m_clock.Text());
}

void WizardRunObserver::OnBurnQuestion(std::string_view warning) {
  m_log.AddLine("download: waiting for the go-ahead to burn");
  m_adapter.OnBurnQuestion(warning);
}

int WizardRunObserver::Ask(std::string_view text, std::string_view caption, int icon, int buttons) {
  m_log.AddLine("message \"" + std::string(caption) + "\": " + std::string(text));
  const int answer = m_adapter.Ask(text, caption, icon, buttons);
  m_log.AddLine(std::string("answer: ") + AnswerName(answer));
  return answer;
}

void WizardRunObserver::OnTransferDone(const TransferFigures& figures) {
  char text[160];
  std::snprintf(text, sizeof text, "%llu bytes of image, %llu on the line, in %.2f s",
                static_cast<unsigned long long>(figures.imageBytes), static_cast<unsigned long long>(figures.lineBytes),
                figures.seconds);
  Log(figures.phase, text);
  m_adapter.OnTransferDone(figures);
}

void WizardRunObserver::OnVerified() {
  Log(RunStep::kBurn, "the flash read back equals the image");
  m_adapter.OnVerified();
}

void WizardRunObserver::OnFailure(std::string_view text) {
  m_log.AddLine("failed: " + std::string(text));
  StopClock();
  m_adapter.OnFailure(text);
}

void WizardRunObserver::OnOperationEnd(RunStep step, bool ok, std::string_view text) {
  Log(step, std::string(ok ? "ended well" : "failed") + (text.empty() ? "" : ": ") + std::string(text));
  // Only a failed operation stops the clock; one that ended well keeps its last text.
  if (!ok) StopClock();
  m_adapter.OnOperationEnd(step, ok, text);
}

void WizardRunObserver::OnRunEnd(bool ok) {
  m_log.AddLine(ok ? "run ended: done" : "run ended: not done");
  m_adapter.OnRunEnd(ok);
}

}  // namespace stbflash
