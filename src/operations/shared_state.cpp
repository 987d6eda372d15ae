/*
 * Holds the process-wide run state and the reporter behind every user-facing call of the core.
 * Shared() and the burn event are function-local statics made on first use. The reporter pointer
 * is atomic and starts at a silent reporter, so threads may call Report() before a front end
 * installs one. ReportFailure ends a run in one pass: it shows the failure text, leaves only Back
 * usable, closes the port, clears busy and cancel, and sets stopped.
 */
#include "operations/shared_state.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "link/serial_port.h"

std::atomic<int> g_bCancel{0};
AutoResetEvent* g_hBurnEvent = nullptr;
std::uint32_t g_nDownloadLength = 0;

namespace {

// Used until a front end installs its own: every change is dropped and every
// question answered with OK.
class SilentReporter final : public Reporter {
 public:
  void SetControlText(int, std::string_view) override {}
  void ShowControl(int, bool) override {}
  void SetProgressRange(int, int, int) override {}
  void SetProgressPos(int, int) override {}
  void EnableButton(int, bool) override {}
  void FocusButton(int) override {}
  void SetWizardButtons(int) override {}
  // Even a Yes/No box gets OK (1), which is neither Yes (6) nor No (7).
  int MessageBox(std::string_view, std::string_view, int, int) override { return kAnswerOk; }
};

SilentReporter g_silentReporter;
std::atomic<Reporter*> g_pReporter{&g_silentReporter};

// The label repeats the bar's value, so 42 shows as "42%".
void ShowProgress(int barId, int labelId, int percent) {
  Reporter& report = Report();
  report.SetProgressPos(barId, percent);
  report.SetControlText(labelId, std::to_string(percent) + "%");
}

}  // namespace

// The flag is set under the lock and the notify comes after the lock is released. Several Signals
// before any Wait collapse into a single release.
void AutoResetEvent::Signal() {
  {
    std::lock_guard lock(m_mutex);
    m_signalled = true;
  }
  m_cv.notify_one();
}

void AutoResetEvent::Wait() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_signalled; });
  // Clearing the flag here is the auto-reset: a second Wait blocks until the next Signal.
  m_signalled = false;
}

bool AutoResetEvent::WaitFor(std::uint32_t limitMs) {
  std::unique_lock lock(m_mutex);
  // On timeout the flag stays false and nothing is consumed.
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_signalled; })) return false;
  m_signalled = false;
  return true;
}

SharedState& Shared() {
  static SharedState state;
  return state;
}

// A null reporter reinstalls the silent one, so Report() never dereferences null.
void SetReporter(Reporter* reporter) { g_pReporter.store(reporter ? reporter : &g_silentReporter); }

Reporter& Report() { return *g_pReporter.load(); }

AutoResetEvent& OpenBurnEvent() {
  // Created once, on the UI thread, and kept for the life of the process so
  // that a later run finds the same event.
  static AutoResetEvent event;
  // Stored once; later calls (the Burn page signalling through this, while
  // the worker reads the handle) only read it.
  if (g_hBurnEvent != &event) g_hBurnEvent = &event;
  return event;
}

// Index 0 is port 1.
int GetPortNumber() { return Shared().m_nPortSel + 1; }
const std::string& GetPortPath() { return Shared().m_strPortPath; }
int GetBaudRate() { return Shared().m_nBaudRate; }
int GetParity() { return Shared().m_nParity; }
int GetCancelFlag() { return g_bCancel.load(); }
void SetCancelFlag(int value) { g_bCancel.store(value); }
void SetStopped(int value) { Shared().m_bStopped.store(value); }
// Only a flag of exactly 1 counts; any other nonzero value gives 0.
int IsCancelRequested() { return g_bCancel.load() == 1 ? 1 : 0; }

int ReportFailure(std::string_view message, std::string_view reason) {
  Reporter& report = Report();
  std::string text(message);
  if (!reason.empty()) text.append("\n\n").append(reason);
  report.SetControlText(kCtlFailureText, text);
  report.ShowControl(kCtlFailureText, true);
  report.SetWizardButtons(kButtonBack);
  report.EnableButton(kButtonNext, false);
  report.EnableButton(kButtonFinish, false);
  report.EnableButton(kButtonCancel, false);
  report.EnableButton(kButtonBack, true);
  report.FocusButton(kButtonBack);
  PortClose();
  Shared().m_bBusy.store(0);
  g_bCancel.store(0);
  Shared().m_bStopped.store(1);
  return 1;
}

std::string PortFailureReason() {
  const std::string& path = GetPortPath();
  std::string why = PortLastError();
  if (why.empty()) return path;
  // The device path "/dev/ttyUSB0" with "Permission denied" gives "/dev/ttyUSB0: Permission
  // denied". An empty error gives the path alone, and an empty path gives the error alone.
  return path.empty() ? why : path + ": " + why;
}

void ShowTransferProgress(int percent) { ShowProgress(kCtlTransferBar, kCtlTransferPct, percent); }
// Dump progress shares the transfer bar and its label.
void ShowDumpProgress(int percent) { ShowProgress(kCtlTransferBar, kCtlTransferPct, percent); }
void ShowBurnProgress(int percent) { ShowProgress(kCtlBurnBar, kCtlBurnPct, percent); }
void SetWizardButtons(int flags) { Report().SetWizardButtons(flags); }

std::string ProjectDirectory() {
  const std::string& dir = Shared().m_strProjectDir;
  if (!dir.empty()) return dir;
  char path[4096];
  // readlink does not terminate the string, so n bounds it and one byte is kept spare. A failed or
  // empty result falls back to ".".
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  // "/opt/tool/flash" gives "/opt/tool"; a name with no slash gives ".".
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}
