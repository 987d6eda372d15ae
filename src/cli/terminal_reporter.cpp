/*
 * Reports a run to a terminal and to the run log: each observer call logs a line, then under the
 * mutex writes its text either straight to the out and err streams or through a shared PortConsole
 * row, and records what happened in a RunOutcome. Progress keeps two bars, one for the data phase
 * and one for the burn; each is redrawn only when its percent changes and logged at each new
 * tenth. The burn question, success and the run's end set flags and write a byte to a self-pipe,
 * waking whoever waits on its read end, who then calls TakeBurnRequest, Outcome or Prompt.
 */
#include "cli/terminal_reporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>

#include "cli/run_log.h"
#include "cli/run_summary.h"

namespace stbflash {

namespace {

// Texts on one log line: line ends as "\n".
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Line ends are written as the escapes \n and \r, so a multi-line text stays on one log line.
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  // Splits at blank lines, drops empty paragraphs and those starting with Click ", and joins the
  // rest with single line ends: "A\n\nClick \"OK\"\n\nB" gives "A\nB".
  while (pos <= text.size()) {
    std::size_t end = text.find("\n\n", pos);
    std::string_view paragraph = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!paragraph.empty() && paragraph.rfind("Click \"", 0) != 0) {
      if (!out.empty()) out += "\n";
      out += paragraph;
    }
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return out;
}

void TerminalReporter::Log(const char* format, ...) {
  if (m_config.log == nullptr) return;
  va_list args;
  va_start(args, format);
  m_config.log->Write("", format, args);
  va_end(args);
}

TerminalReporter::TerminalReporter(Config config) : m_config(std::move(config)) {
  // Without a clock from the caller, steady-clock seconds are used, so elapsed times never step
  // back when the wall clock changes.
  if (!m_config.clock) {
    m_config.clock = [] {
      using namespace std::chrono;
      return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
  }
  // Non-blocking, so Wake never stalls a run thread and DrainWake stops once the pipe is empty; if
  // pipe2 fails, both ends are -1 and waking is skipped.
  if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) m_wakePipe[0] = m_wakePipe[1] = -1;
  // Bar 0 holds the data phase, a dump when operation is 1 and a download otherwise; bar 1 holds
  // the burn.
  m_bars[0].job = m_config.operation == 1 ? Job::kDump : Job::kDownload;
  m_bars[1].job = Job::kBurn;
}

TerminalReporter::~TerminalReporter() {
  for (int fd : m_wakePipe)
    if (fd >= 0) close(fd);
}

double TerminalReporter::Now() const { return m_config.clock(); }

void TerminalReporter::Wake() {
  if (m_wakePipe[1] < 0) return;
  char byte = 1;
  // A full pipe already wakes the reader; nothing is lost by dropping this.
  [[maybe_unused]] ssize_t n = write(m_wakePipe[1], &byte, 1);
}

void TerminalReporter::DrainWake() {
  if (m_wakePipe[0] < 0) return;
  char buffer[64];
  while (read(m_wakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

void TerminalReporter::EndBarLineLocked() {
  if (m_config.console != nullptr) return;  // the console keeps the bars on lines of their own
  if (m_drawnBar == nullptr || !m_drawnBar->drawn) return;
  // A bar drawn with \r and no line end is finished with one before other text is written, so the
  // text does not overwrite it.
  std::fputc('\n', m_config.err);
  std::fflush(m_config.err);
  m_drawnBar->drawn = false;
  m_drawnBar = nullptr;
}

void TerminalReporter::WriteLocked(std::FILE* stream, std::string_view text) {
  if (m_config.console != nullptr) {
    m_config.console->Line(m_config.row, stream, text);
    return;
  }
  EndBarLineLocked();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void TerminalReporter::OnStatus(RunStep step, std::string_view text) {
  Log("status %s: %s", RunStepName(step), OneLine(text).c_str());
  std::lock_guard lock(m_mutex);
  WriteLocked(m_config.out, TerminalText(text));
}

void TerminalReporter::OnStepDone(RunStep step) {
  Log("done %s", RunStepName(step));
  std::lock_guard lock(m_mutex);
  WriteLocked(m_config.out, "Done");
}

void TerminalReporter::OnHandOver() { Log("connected: the worker takes the line"); }

void TerminalReporter::OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(m_mutex);
  Bar& bar = m_bars[phase == RunStep::kBurn ? 1 : 0];
  // Progress 0 of a nonzero total opens a phase: the bar is reset with percent -1 so the next
  // report redraws it, and its timer starts at the next report.
  if (done == 0 && total != 0) {
    // A phase starts: a new bar, timed from its first step.
    Log("progress %s: start, %llu bytes", RunStepName(phase), static_cast<unsigned long long>(total));
    // An upgrade's read-back after the burn is its verify, not a download.
    if (phase == RunStep::kDownload) bar.job = Job::kDownload;
    // Reading back during an upgrade is labelled Verify; only operation 1 labels it Dump.
    if (phase == RunStep::kDump) bar.job = m_config.operation == 1 ? Job::kDump : Job::kVerify;
    if (&bar == m_drawnBar) EndBarLineLocked();
    bar.active = false;
    bar.percent = -1;
    bar.lastDecile = 0;
    return;
  }
  if (!bar.active) {
    bar.active = true;
    bar.startSeconds = Now();
    bar.lastDecile = 0;
  }
  const int pos = ProgressPercent(done, total);
  // Reports that leave the percent unchanged are dropped, which keeps redraws and log lines down.
  if (pos == bar.percent) return;
  bar.percent = pos;

  ProgressView view;
  view.label = bar.job == Job::kBurn     ? "Burn"
               : bar.job == Job::kDump   ? "Dump"
               : bar.job == Job::kVerify ? "Verify"
                                         : "Download";
  view.percent = pos;
  view.totalBytes = m_config.jobBytes ? m_config.jobBytes(bar.job) : -1;
  view.elapsedSeconds = Now() - bar.startSeconds;

  const int decile = pos / 10;
  // Each tenth is logged once: from 25 % to 31 % the decile goes from 2 to 3, and one plain line
  // is written.
  const bool decileLine = decile > bar.lastDecile;
  if (decileLine) {
    bar.lastDecile = decile;
    Log("%s", FormatProgressLine(view).c_str());
  }

  if (m_config.progressBar && m_config.console != nullptr) {
    m_config.console->Bar(m_config.row, FormatProgressBar(view, m_config.console->BarWidth(m_config.row)));
  } else if (m_config.progressBar) {
    // Only one bar holds the cursor line; switching bars first ends the other bar's line, and
    // reaching 100 % ends the line too.
    if (m_drawnBar != nullptr && m_drawnBar != &bar) EndBarLineLocked();
    std::string line = FormatProgressBar(view, m_config.width);
    std::fprintf(m_config.err, "\r%s\033[K", line.c_str());
    bar.drawn = true;
    m_drawnBar = &bar;
    if (pos >= 100) EndBarLineLocked();
    std::fflush(m_config.err);
  } else if (decileLine) {
    WriteLocked(m_config.err, FormatProgressLine(view));
  }
}

void TerminalReporter::OnBurnQuestion(std::string_view warning) {
  Log("burn question: %s", OneLine(warning).c_str());
  std::lock_guard lock(m_mutex);
  // The download is in the box; the worker now waits on the burn event. The
  // main thread asks its own question in place of the page's warning.
  m_burnRequest = true;
  m_outcome.burnRequested = true;
  Wake();
}

int TerminalReporter::Ask(std::string_view text, std::string_view caption, int icon, int buttons) {
  Log("message box [%.*s] %s", static_cast<int>(caption.size()), caption.data(), OneLine(text).c_str());
  (void)icon;
  std::lock_guard lock(m_mutex);
  std::string line = std::string(caption) + ": " + TerminalText(text);
  WriteLocked(m_config.err, line);
  if (caption == "Error") m_outcome.errorBox = std::string(text);
  // Nobody at the terminal answers the core's boxes: OK boxes are
  // acknowledged, questions get the cautious answer.
  return buttons == kMbYesNo ? kAnswerNo : kAnswerOk;
}

void TerminalReporter::OnTransferDone(const TransferFigures& figures) {
  const std::string summary = FormatTransferSummary(figures);
  Log("%s", summary.c_str());
  std::lock_guard lock(m_mutex);
  m_outcome.transfer = figures;
  WriteLocked(m_config.out, summary);
}

void TerminalReporter::OnVerified() {
  Log("verified");
  std::lock_guard lock(m_mutex);
  m_outcome.verified = true;
  WriteLocked(m_config.out, "Verified.");
}

void TerminalReporter::OnFailure(std::string_view text) {
  Log("failure: %s", OneLine(text).c_str());
  std::lock_guard lock(m_mutex);
  // Only a repeat of the latest failure is skipped; a different text replaces it and is written.
  if (text == m_outcome.failure) return;  // said already
  m_outcome.failure = std::string(text);
  WriteLocked(m_config.err, TerminalText(text));
}

void TerminalReporter::OnOperationEnd(RunStep step, bool ok, std::string_view text) {
  Log("%s %s: %s", RunStepName(step), ok ? "finished" : "failed", OneLine(text).c_str());
  std::lock_guard lock(m_mutex);
  if (!ok) {
    m_outcome.failure = std::string(text);
    WriteLocked(m_config.err, TerminalText(text));
    return;
  }
  WriteLocked(m_config.out, TerminalText(text));
  m_outcome.success = true;
  Wake();
}

void TerminalReporter::OnRunEnd(bool ok) {
  Log("run over (%s)", ok ? "done" : "not done");
  std::lock_guard lock(m_mutex);
  m_outcome.ended = true;
  Wake();
}

bool TerminalReporter::TakeBurnRequest() {
  std::lock_guard lock(m_mutex);
  bool request = m_burnRequest;
  m_burnRequest = false;
  return request;
}

void TerminalReporter::PrintOut(std::string_view line) {
  std::lock_guard lock(m_mutex);
  WriteLocked(m_config.out, line);
}

void TerminalReporter::PrintErr(std::string_view line) {
  std::lock_guard lock(m_mutex);
  WriteLocked(m_config.err, line);
}

void TerminalReporter::Prompt(std::string_view text) {
  std::lock_guard lock(m_mutex);
  // An open bar line is ended first so the question starts on a line of its own, and out is
  // flushed so its lines come before the question.
  EndBarLineLocked();
  std::fflush(m_config.out);
  std::fwrite(text.data(), 1, text.size(), m_config.err);
  std::fflush(m_config.err);
}

RunOutcome TerminalReporter::Outcome() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy taken under the lock, so the caller gets a consistent snapshot while the run
  // thread keeps writing.
  return m_outcome;
}

}  // namespace stbflash
