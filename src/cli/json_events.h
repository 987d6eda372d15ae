// The run's events as JSON, one object per line, for scripts and factory
// dashboards: {"event": "status", "step": "synchronise", "text": "..."},
// {"event": "progress", "phase": "download", "done": 1024, "total": 8192},
// ... and at the end {"event": "result", "ok": true, "exit": 0}. README.md
// lists the events and their fields.
//
// Each event is written, then handed on to the terminal's reporter, which
// keeps acting for the main thread (the burn question, the outcome) and
// prints the human texts on stderr.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "session/run_observer.h"

class JsonEvents final : public RunObserver {
 public:
  JsonEvents(RunObserver& inner, std::FILE* out) : m_inner(inner), m_out(out) {}

  void OnStatus(RunStep step, std::string_view text) override;
  void OnStepDone(RunStep step) override;
  void OnHandOver() override;
  void OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) override;
  void OnBurnQuestion(std::string_view warning) override;
  int Ask(std::string_view text, std::string_view caption, int icon, int buttons) override;
  void OnFailure(std::string_view text) override;
  void OnOperationEnd(RunStep step, bool ok, std::string_view text) override;
  void OnRunEnd(bool ok) override;

  // The last line: how the command ended. `failure` is the run's failure
  // text (empty on success).
  void WriteResult(bool ok, int exitStatus, std::string_view failure);
  // A line the front end adds (e.g. {"event": "burn", "answer": "yes"}).
  void WriteEvent(std::string_view name, std::string_view key, std::string_view value);

 private:
  void WriteLine(const std::string& line);

  RunObserver& m_inner;
  std::FILE* m_out;
  std::mutex m_mutex;
};
