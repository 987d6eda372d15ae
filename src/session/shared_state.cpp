#include "session/shared_state.h"

#include <chrono>
#include <iterator>
#include <string>

#include "link/serial_port.h"

namespace stbflash {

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

RunObserver& RunSession::Observer() const {
  RunObserver* current = observer.load();
  return current ? *current : g_silentObserver;
}

AutoResetEvent& RunSession::OpenBurnEvent() {
  // The session's event lives as long as the session, so a later run of the
  // same front end finds the same event. Stored once; later calls (the
  // front end giving the go-ahead through this, while the worker reads the
  // handle) only read it.
  if (m_hBurnEvent != &burnEvent) m_hBurnEvent = &burnEvent;
  return burnEvent;
}

const char* ParityName(int parity) {
  for (std::size_t i = 0; i < std::size(kParityTable); ++i)
    if (kParityTable[i] == parity) return kParityNames[i];
  return "?";
}

int RunSession::ReportFailure(std::string_view message, std::string_view reason) {
  std::string text(message);
  if (!reason.empty()) text.append("\n\n").append(reason);
  Observer().OnFailure(text);
  PortClose(port);
  state.m_bBusy.store(0);
  m_bCancel.store(0);
  state.m_bStopped.store(1);
  return 1;
}

std::string RunSession::PortFailureReason() const {
  const std::string& path = GetPortPath();
  std::string why = PortLastError(port);
  if (why.empty()) return path;
  return path.empty() ? why : path + ": " + why;
}

void RunSession::ShowTransferProgress(std::uint64_t done, std::uint64_t total) const {
  Observer().OnProgress(RunStep::kDownload, done, total);
}
void RunSession::ShowDumpProgress(std::uint64_t done, std::uint64_t total) const {
  Observer().OnProgress(RunStep::kDump, done, total);
}
void RunSession::ShowBurnProgress(std::uint64_t done, std::uint64_t total) const {
  Observer().OnProgress(RunStep::kBurn, done, total);
}

}  // namespace stbflash
