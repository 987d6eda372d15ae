#include "session/shared_state.h"

#include <iterator>

#include <chrono>
#include <string>

#include "base/run_bound.h"
#include "link/serial_port.h"

namespace {

// Used until a front end installs its own: every event is dropped and every
// question answered with OK.
class SilentObserver final : public RunObserver {
 public:
  void OnStatus(RunStep, std::string_view) override {}
  void OnStepDone(RunStep) override {}
  void OnHandOver() override {}
  void OnProgress(RunStep, std::uint64_t, std::uint64_t) override {}
  void OnBurnQuestion(std::string_view) override {}
  int Ask(std::string_view, std::string_view, int, int) override { return kAnswerOk; }
  void OnFailure(std::string_view) override {}
  void OnOperationEnd(RunStep, bool, std::string_view) override {}
  void OnRunEnd(bool) override {}
};

SilentObserver g_silentObserver;

}  // namespace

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
  m_signalled = false;
}

bool AutoResetEvent::WaitFor(std::uint32_t limitMs) {
  std::unique_lock lock(m_mutex);
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_signalled; })) return false;
  m_signalled = false;
  return true;
}

RunSession& Session() { return RunBound<RunSession>::Current(); }

SharedState& Shared() { return Session().state; }

void SetRunObserver(RunObserver* observer) { Session().observer.store(observer); }

RunObserver& Events() {
  RunObserver* observer = Session().observer.load();
  return observer ? *observer : g_silentObserver;
}

AutoResetEvent& OpenBurnEvent() {
  // The session's event lives as long as the session, so a later run of the
  // same front end finds the same event.
  RunSession& session = Session();
  // Stored once; later calls (the front end giving the go-ahead through
  // this, while the worker reads the handle) only read it.
  if (session.m_hBurnEvent != &session.burnEvent) session.m_hBurnEvent = &session.burnEvent;
  return session.burnEvent;
}

int GetPortNumber() { return Shared().m_nPortSel + 1; }

const char* ParityName(int parity) {
  for (std::size_t i = 0; i < std::size(kParityTable); ++i)
    if (kParityTable[i] == parity) return kParityNames[i];
  return "?";
}
const std::string& GetPortPath() { return Shared().m_strPortPath; }
int GetBaudRate() { return Shared().m_nBaudRate; }
int GetParity() { return Shared().m_nParity; }
int GetCancelFlag() { return Session().m_bCancel.load(); }
void SetCancelFlag(int value) { Session().m_bCancel.store(value); }
void SetStopped(int value) { Shared().m_bStopped.store(value); }
int IsCancelRequested() { return Session().m_bCancel.load() == 1 ? 1 : 0; }

int ReportFailure(std::string_view message, std::string_view reason) {
  std::string text(message);
  if (!reason.empty()) text.append("\n\n").append(reason);
  Events().OnFailure(text);
  PortClose();
  Shared().m_bBusy.store(0);
  Session().m_bCancel.store(0);
  Shared().m_bStopped.store(1);
  return 1;
}

std::string PortFailureReason() {
  const std::string& path = GetPortPath();
  std::string why = PortLastError();
  if (why.empty()) return path;
  return path.empty() ? why : path + ": " + why;
}

void ShowTransferProgress(std::uint64_t done, std::uint64_t total) {
  Events().OnProgress(RunStep::kDownload, done, total);
}
void ShowDumpProgress(std::uint64_t done, std::uint64_t total) { Events().OnProgress(RunStep::kDump, done, total); }
void ShowBurnProgress(std::uint64_t done, std::uint64_t total) { Events().OnProgress(RunStep::kBurn, done, total); }
