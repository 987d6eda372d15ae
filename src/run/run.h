// One run: one box on one port, from its reset to the burned flash or the
// saved dump. A BoxRun owns everything the run needs: its port, its settings,
// its cancel flag and burn hand-over, its command numbering and time limits,
// the bring-up's state and its observer. The run hands each layer what it
// works on (BringupContext, OperationContext, the channel, the port) in its
// calls; nothing is found through the calling thread or the process, so
// several runs live in one process, each on its own port, and a thread works
// on a run only through what it was handed.
//
//   BoxRun run(observer);       ... the observer outlives the run
//   run.Settings().m_strPortPath = "/dev/ttyUSB0";  ... the operator's choices
//   run.SetProtocolLog(sink);    ... optional: the protocol's diagnostic lines
//   run.UseFirmware(firmware);   ... optional: an image shared with other runs
//   run.Start();
//   ... events arrive on `observer`; OnBurnQuestion -> run.GoAhead() ...
//   run.WaitEnded(limit);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result_codes.h"
#include "bringup/boot_loader.h"
#include "bringup/bringup_state.h"
#include "bringup/bringup_timing.h"
#include "bringup/project_download.h"
#include "link/serial_port.h"
#include "operations/handshake.h"
#include "operations/operation_context.h"
#include "operations/prepared_firmware.h"
#include "protocol/protocol_state.h"
#include "session/shared_state.h"

namespace stbflash {

class BoxRun {
 public:
  // `observer` receives the run's events and must outlive the run (nullptr:
  // events are dropped and questions answered with OK).
  explicit BoxRun(RunObserver* observer = nullptr);
  // Cancels what can still be cancelled, declines a pending burn and waits
  // for the run's thread.
  ~BoxRun();
  BoxRun(const BoxRun&) = delete;
  BoxRun& operator=(const BoxRun&) = delete;

  // Set before Start.
  SharedState& Settings() { return m_session.state; }
  TransferLimits& TransferTimes() { return m_channel.limits; }
  BringupTimingSet& BringupTimes() { return m_bringupTiming; }
  HandshakeLimits& Handshake() { return m_handshake; }
  // The observer, when it can only be made after the run (it must outlive
  // the run's thread: destroy the run first).
  void SetObserver(RunObserver* observer) { m_session.observer.store(observer); }
  // Where the protocol's diagnostic lines go (empty: nowhere). Called on the
  // run's thread while the run runs.
  void SetProtocolLog(ProtocolLogFn log) { m_channel.ProtocolLog = std::move(log); }

  // The firmware to send, read and compressed once for several runs of the
  // same file (set before Start; it stays until replaced, nullptr to drop).
  // Without it, an upgrade's Start prepares its own.
  void UseFirmware(std::shared_ptr<const PreparedFirmware> firmware);

  // Starts preparing the firmware of an upgrade and the run's thread: the
  // connect sequence, then the worker. The run owns the thread and joins it
  // (WaitEnded, the destructor, the next Start). Call while the run's thread
  // does not run. `cancelled`: the operator cancelled before the start (the
  // wizard starts a moment after its page is entered); the run starts marked
  // stopped and cancelled, and ends at its first look.
  void Start(bool cancelled = false);
  // The same with the worker alone, for a box that already runs the
  // protocol program (tests; a box brought up by other means).
  void StartWorker();
  // The operator's cancel: the running step stops at its next look, and the
  // firmware the run prepares for itself stops being prepared.
  void Cancel();
  // The answer to the burn question.
  void GoAhead();
  void Decline();
  // Waits until the run's thread has ended and joins it; false when the
  // limit passed.
  bool WaitEnded(std::uint32_t limitMs);
  bool ThreadsRunning();
  // What the connect sequence of the last Start returned (0 while it runs,
  // and when it handed the line to the worker).
  ResultCode ConnectExit() const { return m_connectExit.load(); }

  // What the layers work on; the run's thread hands these to each step.
  RunSession& SharedSession() { return m_session; }
  ProtocolChannel& Channel() { return m_channel; }
  SerialPort& Port() { return m_port; }
  BringupContext Bringup() { return {m_session, m_channel, m_bringupTiming, m_bringupState, m_store}; }
  OperationContext Operations() { return {m_session, m_channel, m_handshake, m_firmware}; }

 private:
  // For an upgrade, starts reading and compressing the firmware unless the
  // firmware handed to the run is that file: the download then finds it
  // ready as the serial test ends. A dump drops what an earlier upgrade of
  // the run prepared.
  void PrepareFirmware();
  void Launch(bool cancelled, std::function<void()> body);

  SerialPort m_port;
  ProtocolChannel m_channel{m_port};
  RunSession m_session{m_port};
  BringupTimingSet m_bringupTiming;
  TargetImageStore m_store;
  BringupRunState m_bringupState;
  HandshakeLimits m_handshake;
  FirmwareRunState m_firmware;
  std::atomic<ResultCode> m_connectExit{0};
  std::mutex m_threadMutex;
  std::condition_variable m_threadEnded;
  bool m_threadRunning = false;
  std::thread m_thread;
};

}  // namespace stbflash
