// The run's events as JSON, one object per line, for scripts and factory
// dashboards: {"event": "status", "port": "/dev/ttyUSB0", "step":
// "synchronise", "text": "..."}, {"event": "progress", "port": ...,
// "phase": "download", "done": 1024, "total": 8192}, ... and at the end
// {"event": "result", "port": ..., "ok": true, "exit": 0}. Every event
// names its port, so the runs of one command on several ports can share
// stdout. README.md lists the events and their fields.
//
// Each event is written, then handed on to the terminal's reporter, which
// keeps acting for the main thread (the burn question, the outcome) and
// prints the human texts on stderr.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_summary.h"
#include "session/run_observer.h"

namespace stbflash {

class JsonEvents final : public RunObserver {
 public:
  JsonEvents(RunObserver& inner, std::FILE* out, std::string port)
      : m_inner(inner), m_out(out), m_port(std::move(port)) {}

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

  // A line the front end adds (e.g. {"event": "burn", "answer": "yes"}).
  void WriteEvent(std::string_view name, std::string_view key, std::string_view value);

 private:
  void WriteLine(const std::string& line);

  RunObserver& m_inner;
  std::FILE* m_out;
  std::string m_port;
};

// The last line: how the command ended. With one port {"event": "result",
// "port": ..., "ok": ..., "exit": ..., "failure": ..., "summary": {...}}
// ("failure" on failure, "summary" once the data phase finished); with
// several, "ok" and "exit" of the command and "ports": one such object (no
// "event", "exit") per port.
void WriteJsonResult(std::FILE* out, int exitStatus, const std::vector<PortResult>& results);
// The result line of a command that ended before any port was looked at (a
// usage error): {"event":"result","ok":false,"exit":N,"failure":"..."}.
void WriteJsonFailure(std::FILE* out, int exitStatus, std::string_view failure);

}  // namespace stbflash
