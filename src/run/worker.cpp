#include "run/worker.h"

#include <string>

#include "base/run_threads.h"
#include "link/serial_port.h"
#include "operations/burn.h"
#include "operations/download.h"
#include "operations/dump.h"
#include "operations/handshake.h"
#include "operations/prepared_firmware.h"
#include "operations/verify.h"
#include "protocol/protocol_state.h"
#include "protocol/transfer_commands.h"
#include "run/run.h"
#include "session/shared_state.h"

namespace {

constexpr int kOperationUpgrade = 0;
constexpr int kOperationDump = 1;

// A step that failed while the operator's cancel stood was cut short by it:
// its reads give up once the flag is set, so the failure is the cancel.
bool IsCancel(ResultCode result) { return result == kUserCancel || Session().m_bCancel.load() != 0; }

const char* ComTestFailureText(ResultCode result) {
  return IsCancel(result) ? "User cancel COM checking.\n\nClick \"Back\" to try again."
                          : "Opening serial port is failed.\n\nClick \"Back\" to try again.";
}

const char* DownloadFailureText(ResultCode result) {
  return IsCancel(result) ? "User cancel data downloading.\n\nClick \"Back\" to try again."
                          : "Downloading data is failed.\n\nClick \"Back\" to try again.";
}

// The dump reports a cancel inside its transfer as its own failure.
const char* DumpFailureText(ResultCode result) {
  return result == kUserCancel ? "User cancel STB data dumping.\n\nClick \"Back\" to try again."
                               : "Dumping STB data is failed.\n\nClick \"Back\" to try again.";
}

AutoResetEvent& BurnEvent() {
  // The run makes the event as it starts; a worker started alone (a test)
  // makes its session's event here.
  AutoResetEvent* event = Session().m_hBurnEvent;
  return event ? *event : OpenBurnEvent();
}

// Returns the failure text, or an empty text for a normal end; *burned
// tells whether the box burned the image (and, with the verify, whether the
// flash holds it).
std::string RunUpgrade(bool* burned) {
  SharedState& state = Shared();
  const std::uint32_t address = FlashAddressOf(state);
  if (AddressCommand(address) != kSuccess) {
    if (IsCancel(kSuccess)) return DownloadFailureText(kUserCancel);
    return "Sending address command is failed.\n\nClick \"Back\" to try again.";
  }

  ResultCode result = DownloadData();
  if (result != kSuccess) return DownloadFailureText(result);

  // The operator decides: the go-ahead signals the event; declining sets
  // the cancel flag first and then signals. No time limit: every way the
  // front end leaves the question signals.
  BurnEvent().Wait();
  if (Session().m_bCancel.load()) {
    Session().m_bCancel.store(0);
    return {};
  }
  // The burn cannot be interrupted: its reads and the reboot after it wait
  // for the box whatever the cancel flag says.
  PortSetCancelFlag(nullptr);
  const bool verify = state.m_bVerify != 0;
  *burned = BurnFlash(verify);
  std::string failure;
  if (*burned && verify) {
    // Read back before the reboot: the protocol program that burned is the
    // one that can dump. The box is rebooted whatever the verify found.
    failure = VerifyFlash(address, RunFirmware().sent->Image());
    if (failure.empty()) {
      Events().OnOperationEnd(RunStep::kBurn, true, kBurnSuccessText);
    } else {
      *burned = false;
    }
  }
  RebootCommand();
  return failure;
}

}  // namespace

void OperationThreadProc() {
  Session().m_bCancel.store(0);
  // Every read of the run gives up within a fraction of a second once the
  // operator cancels, however long its own limit is.
  PortSetCancelFlag(&Session().m_bCancel);

  std::string failure;
  bool done = false;
  ResultCode result = ComTest();
  if (result != kSuccess) {
    failure = ComTestFailureText(result);
  } else if (Shared().m_nOperation == kOperationUpgrade) {
    failure = RunUpgrade(&done);
  } else if (Shared().m_nOperation == kOperationDump) {
    result = DumpFlash();
    if (result != kSuccess) failure = DumpFailureText(result);
    done = result == kSuccess;
  }

  if (!failure.empty()) {
    // Why the port did not open or the line failed, when that is the cause.
    const bool portFault = result == kCannotOpenPort || PortLineFailed();
    ReportFailure(failure, portFault ? PortFailureReason() : std::string());
    PortSetCancelFlag(nullptr);
    Events().OnRunEnd(false);
    return;
  }
  // The port is free before the run counts as over, so a new run started
  // at once can open it.
  PortClose();
  PortSetCancelFlag(nullptr);
  Shared().m_bBusy.store(0);
  Events().OnRunEnd(done);
}

// A worker alone, on a thread of the run the caller works for.
void StartOperationThread() { StartBoundThread(OperationThreadProc); }
