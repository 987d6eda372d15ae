// A run on a terminal.
//
// The connect thread and the worker report their events to this object from
// their own threads; it prints status lines and texts as lines, draws the
// progress, and notes what the main thread must act on: the download has
// finished and the worker waits for the go-ahead to burn, and how the run
// ended. Everything is guarded by one mutex; the main thread prints through
// it too, so lines and the progress bar never tear.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/port_console.h"
#include "cli/progress_format.h"
#include "cli/run_log.h"
#include "session/shared_state.h"

namespace stbflash {

// A wizard text as a terminal shows it: the paragraphs that tell the operator
// which button to click ("Click \"Back\" to try again.") are left out, since
// a terminal has no buttons.
std::string TerminalText(std::string_view text);

// How a run ended, as far as the reporting shows it.
struct RunOutcome {
  bool success = false;                     // "finished successfully" after a burn or a dump
  std::string failure;                      // last failure text (the run's, or the burn's)
  std::string errorBox;                     // last message box captioned "Error"
  bool burnRequested = false;               // the download finished and asked for the burn
  bool ended = false;                       // the run said it is over
  std::optional<TransferFigures> transfer;  // the data phase's figures, once it finished
  bool verified = false;                    // the flash read back equals the image
};

class TerminalReporter final : public RunObserver {
 public:
  // kVerify: the flash read back after the burn (--verify).
  enum class Job { kDownload, kDump, kBurn, kVerify };

  struct Config {
    int operation = 0;  // m_nOperation: 0 upgrade, 1 data dump
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool progressBar = false;  // draw a bar (stderr is a terminal) instead of 10 % lines
    int width = 80;
    // Size of a job in bytes, negative when not known.
    std::function<std::int64_t(Job)> jobBytes;
    // Seconds since some fixed point; steady clock unless a test sets it.
    std::function<double()> clock;
    // One of several runs: its lines and its bar go through the command's
    // console, on the console's line `row` (out and err still say which
    // stream a line is meant for).
    PortConsole* console = nullptr;
    int row = 0;
    // The run's --log file, which every event also goes to (nullptr: none).
    RunLogFile* log = nullptr;
  };

  explicit TerminalReporter(Config config);
  ~TerminalReporter() override;
  TerminalReporter(const TerminalReporter&) = delete;
  TerminalReporter& operator=(const TerminalReporter&) = delete;

  // The run's events, called from the run threads.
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

  // Main thread side.
  // Readable whenever the main thread has something to look at; DrainWake
  // empties it.
  int WakeFd() const { return m_wakePipe[0]; }
  void DrainWake();
  // True once after the download has finished and the worker waits on the
  // burn event.
  bool TakeBurnRequest();
  // Lines from the main thread (prompt answers, notes), kept apart from the bar.
  void PrintOut(std::string_view line);
  void PrintErr(std::string_view line);
  // Prompt without a line end, on stderr.
  void Prompt(std::string_view text);
  RunOutcome Outcome() const;

 private:
  // A line of the run's log, when it has one.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  struct Bar {
    bool active = false;  // a job is under way on this bar
    bool drawn = false;   // its line is on the terminal and not yet ended
    int percent = -1;
    int lastDecile = 0;
    double startSeconds = 0;
    Job job = Job::kDownload;
  };

  void WriteLocked(std::FILE* stream, std::string_view text);
  void EndBarLineLocked();
  void Wake();
  double Now() const;

  Config m_config;
  mutable std::mutex m_mutex;
  Bar m_bars[2];  // transfer/dump bar, burn bar
  Bar* m_drawnBar = nullptr;
  bool m_burnRequest = false;
  RunOutcome m_outcome;
  int m_wakePipe[2] = {-1, -1};
};

}  // namespace stbflash
