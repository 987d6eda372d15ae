// A RunObserver for tests of the core: it records every event of a run in
// order, in the run's own words (steps, texts, bytes, questions), so a test
// asserts what the run said without knowing how a front end shows it.
//
//   stbtest::RecordingObserver events;
//   BoxRun run(&events);
//   events.m_onEvent = [&](const stbtest::RunEvent& e) {
//     if (e.kind == stbtest::RunEvent::kBurnQuestion) run.GoAhead();
//   };
//   run.Start();
//   ASSERT_TRUE(run.WaitEnded(20000)) << events.Describe();
//   EXPECT_EQ(events.RunEnd(), std::optional<bool>(true));
//
// Thread-safe: the run calls it from its thread while the test reads it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/run_observer.h"

using namespace stbflash;

namespace stbtest {

struct RunEvent {
  enum Kind {
    kStatus,
    kStepDone,
    kHandOver,
    kProgress,
    kBurnQuestion,
    kAsk,
    kTransferDone,
    kVerified,
    kFailure,
    kOperationEnd,
    kRunEnd,
  };
  Kind kind = kStatus;
  RunStep step = RunStep::kSynchronise;
  std::string text;     // status, warning, question, failure or end text
  std::string caption;  // a question's caption
  int icon = 0;
  int buttons = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool ok = false;
  TransferFigures figures;
};

class RecordingObserver final : public RunObserver {
 public:
  // Answer given to every question.
  int m_nAnswer = kAnswerOk;
  // Called after each event is recorded, on the run's thread, outside the
  // lock (e.g. to play the operator: the go-ahead on the burn question). Set
  // before the run starts.
  std::function<void(const RunEvent&)> m_onEvent;

  void OnStatus(RunStep step, std::string_view text) override {
    RunEvent e = Event(RunEvent::kStatus, step);
    e.text = std::string(text);
    Record(std::move(e));
  }
  void OnStepDone(RunStep step) override { Record(Event(RunEvent::kStepDone, step)); }
  void OnHandOver() override { Record(Event(RunEvent::kHandOver)); }
  void OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) override {
    RunEvent e = Event(RunEvent::kProgress, phase);
    e.done = done;
    e.total = total;
    Record(std::move(e));
  }
  void OnBurnQuestion(std::string_view warning) override {
    RunEvent e = Event(RunEvent::kBurnQuestion, RunStep::kBurn);
    e.text = std::string(warning);
    Record(std::move(e));
  }
  int Ask(std::string_view text, std::string_view caption, int icon, int buttons) override {
    RunEvent e = Event(RunEvent::kAsk);
    e.text = std::string(text);
    e.caption = std::string(caption);
    e.icon = icon;
    e.buttons = buttons;
    Record(std::move(e));
    return m_nAnswer;
  }
  void OnTransferDone(const TransferFigures& figures) override {
    RunEvent e = Event(RunEvent::kTransferDone, figures.phase);
    e.figures = figures;
    Record(std::move(e));
  }
  void OnVerified() override { Record(Event(RunEvent::kVerified, RunStep::kBurn)); }
  void OnFailure(std::string_view text) override {
    RunEvent e = Event(RunEvent::kFailure);
    e.text = std::string(text);
    Record(std::move(e));
  }
  void OnOperationEnd(RunStep step, bool ok, std::string_view text) override {
    RunEvent e = Event(RunEvent::kOperationEnd, step);
    e.ok = ok;
    e.text = std::string(text);
    Record(std::move(e));
  }
  void OnRunEnd(bool ok) override {
    RunEvent e = Event(RunEvent::kRunEnd);
    e.ok = ok;
    Record(std::move(e));
  }

  std::vector<RunEvent> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // The events of one kind (of one step, when given), in order.
  std::vector<RunEvent> Of(RunEvent::Kind kind, std::optional<RunStep> step = std::nullopt) const {
    std::vector<RunEvent> out;
    for (const RunEvent& e : Events())
      if (e.kind == kind && (!step || e.step == *step)) out.push_back(e);
    return out;
  }
  // Every status text of a step, in order.
  std::vector<std::string> Statuses(RunStep step) const {
    std::vector<std::string> out;
    for (const RunEvent& e : Of(RunEvent::kStatus, step)) out.push_back(e.text);
    return out;
  }
  bool StepDone(RunStep step) const { return !Of(RunEvent::kStepDone, step).empty(); }
  // The last failure text; empty when the run reported none.
  std::string Failure() const {
    const std::vector<RunEvent> failures = Of(RunEvent::kFailure);
    return failures.empty() ? std::string() : failures.back().text;
  }
  std::vector<RunEvent> Questions() const { return Of(RunEvent::kAsk); }
  // The burn question's warning, when it was asked.
  std::optional<std::string> BurnQuestion() const {
    const std::vector<RunEvent> asked = Of(RunEvent::kBurnQuestion);
    if (asked.empty()) return std::nullopt;
    return asked.back().text;
  }
  // (done, total) of every progress event of a phase, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Progress(RunStep phase) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const RunEvent& e : Of(RunEvent::kProgress, phase)) out.emplace_back(e.done, e.total);
    return out;
  }
  // The last percentage of a phase, -1 before any progress.
  int Percent(RunStep phase) const {
    const auto progress = Progress(phase);
    return progress.empty() ? -1 : ProgressPercent(progress.back().first, progress.back().second);
  }
  std::optional<RunEvent> OperationEnd() const {
    const std::vector<RunEvent> ends = Of(RunEvent::kOperationEnd);
    if (ends.empty()) return std::nullopt;
    return ends.back();
  }
  // How the run ended, when it has.
  std::optional<bool> RunEnd() const {
    const std::vector<RunEvent> ends = Of(RunEvent::kRunEnd);
    if (ends.empty()) return std::nullopt;
    return ends.back().ok;
  }

  // Waits, up to limitMs, until `done` (which may call the accessors above)
  // returns true; re-checked after every recorded event.
  bool WaitUntil(const std::function<bool()>& done, int limitMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(m_mutex);
        seen = m_events.size();
      }
      if (done()) return true;
      std::unique_lock lock(m_mutex);
      if (!m_changed.wait_until(lock, deadline, [&] { return m_events.size() != seen; })) return done();
    }
  }
  bool WaitFor(RunEvent::Kind kind, int limitMs) const {
    return WaitUntil([&] { return !Of(kind).empty(); }, limitMs);
  }

  // The events as text, for failure messages.
  std::string Describe() const {
    static const char* kNames[] = {"Status",   "StepDone", "HandOver", "Progress",     "BurnQuestion", "Ask",
                                   "Transfer", "Verified", "Failure",  "OperationEnd", "RunEnd"};
    std::ostringstream out;
    for (const RunEvent& e : Events()) {
      out << kNames[e.kind] << "(" << RunStepName(e.step);
      if (!e.text.empty()) out << ", \"" << e.text << "\"";
      if (e.kind == RunEvent::kProgress) out << ", " << e.done << "/" << e.total;
      if (e.kind == RunEvent::kOperationEnd || e.kind == RunEvent::kRunEnd) out << ", " << (e.ok ? "ok" : "failed");
      out << ")\n";
    }
    return out.str();
  }

 private:
  static RunEvent Event(RunEvent::Kind kind, RunStep step = RunStep::kSynchronise) {
    RunEvent e;
    e.kind = kind;
    e.step = step;
    return e;
  }
  void Record(RunEvent event) {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(event);
    }
    m_changed.notify_all();
    if (m_onEvent) m_onEvent(event);
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<RunEvent> m_events;
};

}  // namespace stbtest
