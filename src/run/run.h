// One run: one box on one port, from its reset to the burned flash or the
// saved dump. A BoxRun owns everything the run needs: its port, its settings,
// its cancel flag and burn hand-over, its command numbering and time limits,
// the bring-up's state and its observer. Its threads (the connect thread and
// the worker it starts) work on nothing else, so several runs can live in
// one process, each on its own port.
//
//   BoxRun run(observer);
//   run.Settings().m_strPortPath = "/dev/ttyUSB0";  ... the operator's choices
//   run.UseFirmware(firmware);   ... optional: an image shared with other runs
//   run.Start();
//   ... events arrive on `observer`; OnBurnQuestion -> run.GoAhead() ...
//   run.WaitEnded(limit);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "base/result_codes.h"
#include "bringup/boot_loader.h"
#include "bringup/bringup_state.h"
#include "bringup/bringup_timing.h"
#include "bringup/project_download.h"
#include "link/serial_port.h"
#include "operations/handshake.h"
#include "operations/prepared_firmware.h"
#include "protocol/protocol_state.h"
#include "session/shared_state.h"

class BoxRun {
 public:
  // The observer may also be set later, through SetRunObserver on a thread
  // bound to the run (RunScope). The time limits are those in force on the
  // calling thread.
  explicit BoxRun(RunObserver* observer = nullptr);
  // Cancels what can still be cancelled, declines a pending burn and waits
  // for the run's threads.
  ~BoxRun();
  BoxRun(const BoxRun&) = delete;
  BoxRun& operator=(const BoxRun&) = delete;

  // Set before Start.
  SharedState& Settings() { return m_session.state; }
  TransferLimits& Limits() { return m_protocol.limits; }
  BringupTimingSet& BringupTimes() { return m_bringupTiming; }
  HandshakeLimits& Handshake() { return m_handshake; }

  // The firmware to send, read and compressed once for several runs of the
  // same file (set before Start; it stays until replaced, nullptr to drop).
  // Without it, an upgrade's Start prepares its own.
  void UseFirmware(std::shared_ptr<const PreparedFirmware> firmware);

  // Starts preparing the firmware of an upgrade (PrepareRunFirmware) and the
  // run's thread: the connect sequence, then the worker. The run owns the
  // thread and joins it (WaitEnded, the destructor, the next Start). Call
  // while none of the run's threads runs. `cancelled`: the operator
  // cancelled before the start (the wizard starts a moment after its page
  // is entered); the run starts marked stopped and cancelled, and ends at
  // its first look.
  void Start(bool cancelled = false);
  // The operator's cancel: the running step stops at its next look, and the
  // firmware the run prepares for itself stops being prepared.
  void Cancel();
  // The answer to the burn question.
  void GoAhead();
  void Decline();
  // Waits until the run's threads have ended, and joins the run's own;
  // false when the limit passed.
  bool WaitEnded(std::uint32_t limitMs);
  bool ThreadsRunning();
  // What the connect thread of the last Start returned (0 while it runs,
  // and when it handed the line to the worker).
  ResultCode ConnectExit() const { return m_connectExit.load(); }

 private:
  friend struct RunBindings;

  SerialPort m_port;
  ProtocolRunState m_protocol;
  RunSession m_session;
  BringupTimingSet m_bringupTiming;
  TargetImageStore m_store;
  BringupRunState m_bringupState;
  HandshakeLimits m_handshake;
  FirmwareRunState m_firmware;
  std::atomic<ResultCode> m_connectExit{0};
  std::thread m_thread;
};

// Which run's state the calling thread works on, layer by layer.
struct RunBindings {
  SerialPort* port = nullptr;
  ProtocolRunState* protocol = nullptr;
  RunSession* session = nullptr;
  BringupTimingSet* bringupTiming = nullptr;
  TargetImageStore* store = nullptr;
  BringupRunState* bringupState = nullptr;
  HandshakeLimits* handshake = nullptr;
  FirmwareRunState* firmware = nullptr;

  static RunBindings Of(BoxRun& run);
  // The calling thread's.
  static RunBindings Current();
  void Apply() const;
};

// Binds the calling thread to `run` for the scope's life (a front end's own
// thread: its settings, flags and observer are then the run's). At its end
// a thread still bound to the run goes back to the process's own state; one
// bound to another run since (a newer front end) stays so. Scopes need not
// nest.
class RunScope {
 public:
  explicit RunScope(BoxRun& run) : m_run(run) { RunBindings::Of(run).Apply(); }
  ~RunScope() {
    if (RunBindings::Current().session == RunBindings::Of(m_run).session) RunBindings{}.Apply();
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  BoxRun& m_run;
};

// For an upgrade (m_nOperation 0), starts reading and compressing the
// firmware of the run the calling thread works for, unless the firmware
// handed to the run is that file: the download then finds it ready as the
// serial test ends. Call as the run starts, before the connect thread, while
// none of the run's threads runs. A dump drops what an earlier upgrade of
// the run prepared.
void PrepareRunFirmware();

// Starts `body` on a thread of the run the calling thread works for (or of
// no run): it is bound to the same state and counted as that run's thread.
void StartBoundThread(std::function<void()> body);
