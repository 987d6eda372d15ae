#include "run/run.h"

#include <chrono>

#include "run/connect_sequence.h"
#include "run/worker.h"

namespace stbflash {

BoxRun::BoxRun(RunObserver* observer) { m_session.observer.store(observer); }

BoxRun::~BoxRun() {
  if (ThreadsRunning()) {
    Cancel();
    Decline();
  }
  WaitEnded(UINT32_MAX);
}

void BoxRun::PrepareFirmware() {
  // What the last run sent is of no more use.
  m_firmware.sent.reset();
  if (m_session.state.m_nOperation != 0) {
    m_firmware.own.reset();
    return;
  }
  const FirmwareSource source = FirmwareSourceOf(m_session.state);
  if (m_firmware.given && m_firmware.given->Source() == source) {
    m_firmware.own.reset();
    return;
  }
  // The old one first: its thread stops before the new one starts, so two
  // compressions never compete for the processor.
  m_firmware.own.reset();
  m_firmware.own = std::make_shared<PreparedFirmware>(source);
}

void BoxRun::Launch(bool cancelled, std::function<void()> body) {
  // The last run's thread has ended (no Start while one runs); join it.
  if (m_thread.joinable()) m_thread.join();
  // As entering the Transfer page: the event, the flags, the thread.
  m_session.OpenBurnEvent().WaitFor(0);
  m_session.m_bCancel.store(cancelled ? 1 : 0);
  m_session.state.m_bStopped.store(cancelled ? 1 : 0);
  m_session.state.m_bBusy.store(1);
  PrepareFirmware();
  m_connectExit.store(0);
  {
    std::lock_guard lock(m_threadMutex);
    m_threadRunning = true;
  }
  m_thread = std::thread([this, body = std::move(body)] {
    body();
    std::lock_guard lock(m_threadMutex);
    m_threadRunning = false;
    // Under the lock: a waiter may destroy the run as soon as it sees the
    // thread ended.
    m_threadEnded.notify_all();
  });
}

void BoxRun::Start(bool cancelled) {
  Launch(cancelled, [this] { m_connectExit.store(ConnectThreadProc(*this)); });
}

void BoxRun::StartWorker() {
  Launch(false, [this] { OperationThreadProc(*this); });
}

void BoxRun::UseFirmware(std::shared_ptr<const PreparedFirmware> firmware) { m_firmware.given = std::move(firmware); }

void BoxRun::Cancel() {
  m_session.state.m_bStopped.store(1);
  m_session.m_bCancel.store(1);
  // Only the run's own: a firmware handed in may serve other runs.
  if (m_firmware.own) m_firmware.own->Cancel();
}

void BoxRun::GoAhead() {
  if (m_session.m_hBurnEvent) m_session.m_hBurnEvent->Signal();
}

void BoxRun::Decline() {
  m_session.m_bCancel.store(1);
  if (m_session.m_hBurnEvent) m_session.m_hBurnEvent->Signal();
}

bool BoxRun::ThreadsRunning() {
  std::lock_guard lock(m_threadMutex);
  return m_threadRunning;
}

bool BoxRun::WaitEnded(std::uint32_t limitMs) {
  {
    std::unique_lock lock(m_threadMutex);
    if (!m_threadEnded.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return !m_threadRunning; }))
      return false;
  }
  if (m_thread.joinable()) m_thread.join();
  return true;
}

}  // namespace stbflash
