#include "run/run.h"

#include <chrono>

#include "base/run_bound.h"
#include "base/run_threads.h"
#include "run/connect_sequence.h"

RunBindings RunBindings::Of(BoxRun& run) {
  return RunBindings{&run.m_port,  &run.m_protocol,     &run.m_session,   &run.m_bringupTiming,
                     &run.m_store, &run.m_bringupState, &run.m_handshake, &run.m_firmware};
}

RunBindings RunBindings::Current() {
  return RunBindings{RunBound<SerialPort>::Bound(),       RunBound<ProtocolRunState>::Bound(),
                     RunBound<RunSession>::Bound(),       RunBound<BringupTimingSet>::Bound(),
                     RunBound<TargetImageStore>::Bound(), RunBound<BringupRunState>::Bound(),
                     RunBound<HandshakeLimits>::Bound(),  RunBound<FirmwareRunState>::Bound()};
}

void RunBindings::Apply() const {
  RunBound<SerialPort>::Bind(port);
  RunBound<ProtocolRunState>::Bind(protocol);
  RunBound<RunSession>::Bind(session);
  RunBound<BringupTimingSet>::Bind(bringupTiming);
  RunBound<TargetImageStore>::Bind(store);
  RunBound<BringupRunState>::Bind(bringupState);
  RunBound<HandshakeLimits>::Bind(handshake);
  RunBound<FirmwareRunState>::Bind(firmware);
}

void PrepareRunFirmware() {
  FirmwareRunState& firmware = RunFirmware();
  // What the last run sent is of no more use.
  firmware.sent.reset();
  if (Shared().m_nOperation != 0) {
    firmware.own.reset();
    return;
  }
  const FirmwareSource source = FirmwareSourceOf(Shared());
  if (firmware.given && firmware.given->Source() == source) {
    firmware.own.reset();
    return;
  }
  // The old one first: its thread stops before the new one starts, so two
  // compressions never compete for the processor.
  firmware.own.reset();
  firmware.own = std::make_shared<PreparedFirmware>(source);
}

namespace {

// A thread of `session`'s run: counted from before it starts until its body
// has returned, bound to `bindings` meanwhile.
std::function<void()> CountedThreadBody(RunSession& session, RunBindings bindings, std::function<void()> body) {
  {
    std::lock_guard lock(session.threadsMutex);
    ++session.threads;
  }
  return [&session, bindings, body = std::move(body)] {
    bindings.Apply();
    body();
    std::lock_guard lock(session.threadsMutex);
    --session.threads;
    // Under the lock: a waiter may destroy the run as soon as it sees 0.
    session.threadsIdle.notify_all();
  };
}

}  // namespace

void StartBoundThread(std::function<void()> body) {
  StartRunThread(CountedThreadBody(Session(), RunBindings::Current(), std::move(body)));
}

BoxRun::BoxRun(RunObserver* observer) {
  m_session.observer.store(observer);
  // A run starts with the time limits in force where it is made (tests
  // shorten them before they make the front end that makes the run).
  m_protocol.limits = ::Limits();
  m_bringupTiming = BringupTiming();
  m_handshake = HandshakeTiming();
}

BoxRun::~BoxRun() {
  if (ThreadsRunning()) {
    Cancel();
    Decline();
  }
  WaitEnded(UINT32_MAX);
}

void BoxRun::Start(bool cancelled) {
  const RunBindings mine = RunBindings::Of(*this);
  const RunBindings caller = RunBindings::Current();
  mine.Apply();
  // As entering the Transfer page: the event, the flags, the connect thread.
  OpenBurnEvent();
  m_session.m_hBurnEvent->WaitFor(0);
  m_session.m_bCancel.store(cancelled ? 1 : 0);
  m_session.state.m_bStopped.store(cancelled ? 1 : 0);
  m_session.state.m_bBusy.store(1);
  PrepareRunFirmware();
  m_connectExit.store(0);
  // The last run's thread has ended (no Start while one runs); join it.
  if (m_thread.joinable()) m_thread.join();
  m_thread = std::thread(CountedThreadBody(m_session, mine, [this] { m_connectExit.store(ConnectThreadProc()); }));
  caller.Apply();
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
  std::lock_guard lock(m_session.threadsMutex);
  return m_session.threads > 0;
}

bool BoxRun::WaitEnded(std::uint32_t limitMs) {
  {
    std::unique_lock lock(m_session.threadsMutex);
    if (!m_session.threadsIdle.wait_for(lock, std::chrono::milliseconds(limitMs),
                                        [this] { return m_session.threads == 0; }))
      return false;
  }
  if (m_thread.joinable()) m_thread.join();
  return true;
}
