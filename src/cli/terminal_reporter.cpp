#include "cli/terminal_reporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "cli/run_log.h"

namespace {

// Texts the pages carry in their templates; the threads show these controls
// without setting a text.
const char* TemplateText(int id) {
  switch (id) {
    case kCtlDone1:
    case kCtlDone2:
    case kCtlDone3:
      return "Done";
    case kCtlStatus2:
      return "Connectting...";
    case kCtlBurnWarning:
      return "Start burning. DO NOT power off!";
    case kCtlBurnSuccess:
      return "Program upgrade finished successfully .\n\nClick \"Next\" to upgrade other data.\n\nClick \"Finished\" "
             "to "
             "exit.";
    case kCtlBurnFailure:
      return "Burning flash is failed.\n\nClick \"Back\" to try again.";
    default:
      return "";
  }
}

const char* ControlName(int id) {
  switch (id) {
    case kCtlStatus1:
      return "status line 1";
    case kCtlDone1:
      return "done mark 1";
    case kCtlStatus2:
      return "status line 2";
    case kCtlDone2:
      return "done mark 2";
    case kCtlStatus3:
      return "status line 3";
    case kCtlDone3:
      return "done mark 3";
    case kCtlTransferBar:
      return "transfer bar";
    case kCtlTransferPct:
      return "transfer percentage";
    case kCtlResultText:
      return "result text";
    case kCtlFailureText:
      return "failure text";
    case kCtlBurnWarning:
      return "burn warning";
    case kCtlBurnBar:
      return "burn bar";
    case kCtlBurnPct:
      return "burn percentage";
    case kCtlBurnSuccess:
      return "burn success text";
    case kCtlBurnFailure:
      return "burn failure text";
    default:
      return "control";
  }
}

const char* ButtonName(int button) {
  switch (button) {
    case kButtonBack:
      return "Back";
    case kButtonNext:
      return "Next";
    case kButtonFinish:
      return "Finish";
    case kButtonCancel:
      return "Cancel";
    default:
      return "?";
  }
}

// Texts on one log line: line ends as "\n".
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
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

TerminalReporter::TerminalReporter(Config config) : m_config(std::move(config)) {
  if (!m_config.clock) {
    m_config.clock = [] {
      using namespace std::chrono;
      return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
  }
  if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) m_wakePipe[0] = m_wakePipe[1] = -1;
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
  if (m_drawnBar == nullptr || !m_drawnBar->drawn) return;
  std::fputc('\n', m_config.err);
  std::fflush(m_config.err);
  m_drawnBar->drawn = false;
  m_drawnBar = nullptr;
}

void TerminalReporter::WriteLocked(std::FILE* stream, std::string_view text) {
  EndBarLineLocked();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// Prints a control that has just become visible, or whose text changed while
// visible, unless that very text is already on the screen.
void TerminalReporter::PrintShownLocked(int id) {
  auto it = m_texts.find(id);
  std::string text = it != m_texts.end() ? it->second : TemplateText(id);
  if (m_printed.count(id) && m_printed[id] == text) return;
  m_printed[id] = text;

  switch (id) {
    case kCtlStatus1:
    case kCtlStatus2:
    case kCtlStatus3:
    case kCtlDone1:
    case kCtlDone2:
    case kCtlDone3:
    case kCtlBurnWarning:
    case kCtlBurnSuccess:
      WriteLocked(m_config.out, TerminalText(text));
      break;
    case kCtlResultText:
      // After a download the page warns and offers Next to burn; here the
      // burn prompt of the main thread takes that place.
      if (m_config.operation == 1) WriteLocked(m_config.out, TerminalText(text));
      break;
    case kCtlFailureText:
    case kCtlBurnFailure:
      m_outcome.failure = text;
      WriteLocked(m_config.err, TerminalText(text));
      break;
    default:
      break;  // bars and percentage labels are drawn by the progress calls
  }
}

void TerminalReporter::SetControlText(int id, std::string_view text) {
  // The percentage labels follow the bars, which the log has every 10 %.
  if (id != kCtlTransferPct && id != kCtlBurnPct) RunLog("set %s (%d): %s", ControlName(id), id, OneLine(text).c_str());
  if (m_config.onText) m_config.onText(id, text);
  std::lock_guard lock(m_mutex);
  m_texts[id] = std::string(text);
  if (m_visible[id]) PrintShownLocked(id);
}

void TerminalReporter::ShowControl(int id, bool show) {
  RunLog("%s %s (%d)", show ? "show" : "hide", ControlName(id), id);
  std::lock_guard lock(m_mutex);
  m_visible[id] = show;
  if (show)
    PrintShownLocked(id);
  else
    m_printed.erase(id);
}

void TerminalReporter::SetProgressRange(int id, int low, int high) {
  RunLog("range %s (%d): %d..%d", ControlName(id), id, low, high);
  if (id != kCtlTransferBar && id != kCtlBurnBar) return;
  std::lock_guard lock(m_mutex);
  Bar& bar = m_bars[id == kCtlBurnBar ? 1 : 0];
  if (&bar == m_drawnBar) EndBarLineLocked();
  bar.active = false;
  bar.percent = -1;
  bar.lastDecile = 0;
}

void TerminalReporter::SetProgressPos(int id, int pos) {
  if (id != kCtlTransferBar && id != kCtlBurnBar) return;
  std::lock_guard lock(m_mutex);
  Bar& bar = m_bars[id == kCtlBurnBar ? 1 : 0];
  if (!bar.active) {
    bar.active = true;
    bar.startSeconds = Now();
    bar.lastDecile = 0;
  }
  if (pos == bar.percent) return;
  bar.percent = pos;

  ProgressView view;
  view.label = bar.job == Job::kBurn ? "Burn" : bar.job == Job::kDump ? "Dump" : "Download";
  view.percent = pos;
  view.totalBytes = m_config.jobBytes ? m_config.jobBytes(bar.job) : -1;
  view.elapsedSeconds = Now() - bar.startSeconds;

  const int decile = pos / 10;
  const bool decileLine = decile > bar.lastDecile;
  if (decileLine) {
    bar.lastDecile = decile;
    RunLog("%s", FormatProgressLine(view).c_str());
  }

  if (m_config.progressBar) {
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

void TerminalReporter::EnableButton(int button, bool enable) {
  RunLog("%s button %s", enable ? "enable" : "disable", ButtonName(button));
}

void TerminalReporter::FocusButton(int button) { RunLog("focus button %s", ButtonName(button)); }

void TerminalReporter::SetWizardButtons(int flags) {
  RunLog("wizard buttons %d%s%s%s", flags, flags & kButtonBack ? " Back" : "", flags & kButtonNext ? " Next" : "",
         flags & kButtonFinish ? " Finish" : "");
  std::lock_guard lock(m_mutex);
  const int backNext = kButtonBack | kButtonNext;
  const int nextFinish = kButtonNext | kButtonFinish;
  if (flags == backNext && m_config.operation == 0) {
    // The download is in the box; the worker now waits on the burn event.
    m_burnRequest = true;
    m_outcome.burnRequested = true;
    Wake();
  } else if (flags == nextFinish) {
    m_outcome.success = true;
    Wake();
  }
}

int TerminalReporter::MessageBox(std::string_view text, std::string_view caption, int icon, int buttons) {
  RunLog("message box [%.*s] %s", static_cast<int>(caption.size()), caption.data(), OneLine(text).c_str());
  (void)icon;
  std::lock_guard lock(m_mutex);
  std::string line = std::string(caption) + ": " + TerminalText(text);
  WriteLocked(m_config.err, line);
  if (caption == "Error") m_outcome.errorBox = std::string(text);
  // Nobody at the terminal answers the core's boxes: OK boxes are
  // acknowledged, questions get the cautious answer.
  return buttons == kMbYesNo ? kAnswerNo : kAnswerOk;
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
  EndBarLineLocked();
  std::fflush(m_config.out);
  std::fwrite(text.data(), 1, text.size(), m_config.err);
  std::fflush(m_config.err);
}

RunOutcome TerminalReporter::Outcome() const {
  std::lock_guard lock(m_mutex);
  return m_outcome;
}
