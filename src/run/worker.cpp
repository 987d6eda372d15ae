#include "run/worker.h"

#include <string>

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

namespace stbflash {

namespace {

constexpr int kOperationUpgrade = 0;
constexpr int kOperationDump = 1;

// A step that failed while the operator's cancel stood was cut short by it:
// its reads give up once the flag is set, so the failure is the cancel.
bool IsCancel(const RunSession& session, ResultCode result) {
  return result == kUserCancel || session.m_bCancel.load() != 0;
}

const char* ComTestFailureText(const RunSession& session, ResultCode result) {
  return IsCancel(session, result) ? "User cancel COM checking.\n\nClick \"Back\" to try again."
                                   : "Opening serial port is failed.\n\nClick \"Back\" to try again.";
}

const char* DownloadFailureText(const RunSession& session, ResultCode result) {
  return IsCancel(session, result) ? "User cancel data downloading.\n\nClick \"Back\" to try again."
                                   : "Downloading data is failed.\n\nClick \"Back\" to try again.";
}

// The dump reports a cancel inside its transfer as its own failure.
const char* DumpFailureText(ResultCode result) {
  return result == kUserCancel ? "User cancel STB data dumping.\n\nClick \"Back\" to try again."
                               : "Dumping STB data is failed.\n\nClick \"Back\" to try again.";
}

// Returns the failure text, or an empty text for a normal end; *burned
// tells whether the box burned the image (and, with the verify, whether the
// flash holds it).
std::string RunUpgrade(OperationContext& op, bool* burned) {
  RunSession& session = op.session;
  SharedState& state = session.state;
  const std::uint32_t address = FlashAddressOf(state);
  if (AddressCommand(op.channel, address) != kSuccess) {
    if (IsCancel(session, kSuccess)) return DownloadFailureText(session, kUserCancel);
    return "Sending address command is failed.\n\nClick \"Back\" to try again.";
  }

  ResultCode result = DownloadData(op);
  if (result != kSuccess) return DownloadFailureText(session, result);

  // The operator decides: the go-ahead signals the event; declining sets
  // the cancel flag first and then signals. No time limit: every way the
  // front end leaves the question signals.
  session.OpenBurnEvent().Wait();
  if (session.m_bCancel.load()) {
    session.m_bCancel.store(0);
    return {};
  }
  // The burn cannot be interrupted: its reads and the reboot after it wait
  // for the box whatever the cancel flag says.
  PortSetCancelFlag(session.port, nullptr);
  const bool verify = state.m_bVerify != 0;
  *burned = BurnFlash(op, verify);
  std::string failure;
  if (*burned && verify) {
    // Read back before the reboot: the protocol program that burned is the
    // one that can dump. The box is rebooted whatever the verify found.
    failure = VerifyFlash(op, address, op.firmware.sent->Image());
    if (failure.empty()) {
      session.Observer().OnOperationEnd(RunStep::kBurn, true, kBurnSuccessText);
    } else {
      *burned = false;
    }
  }
  RebootCommand(op.channel);
  return failure;
}

}  // namespace

void OperationThreadProc(BoxRun& run) {
  OperationContext op = run.Operations();
  RunSession& session = op.session;
  session.m_bCancel.store(0);
  // Every read of the run gives up within a fraction of a second once the
  // operator cancels, however long its own limit is.
  PortSetCancelFlag(session.port, &session.m_bCancel);

  std::string failure;
  bool done = false;
  ResultCode result = ComTest(op);
  if (result != kSuccess) {
    failure = ComTestFailureText(session, result);
  } else if (session.state.m_nOperation == kOperationUpgrade) {
    failure = RunUpgrade(op, &done);
  } else if (session.state.m_nOperation == kOperationDump) {
    result = DumpFlash(op);
    if (result != kSuccess) failure = DumpFailureText(result);
    done = result == kSuccess;
  }

  if (!failure.empty()) {
    // Why the port did not open or the line failed, when that is the cause.
    const bool portFault = result == kCannotOpenPort || PortLineFailed(session.port);
    session.ReportFailure(failure, portFault ? session.PortFailureReason() : std::string());
    PortSetCancelFlag(session.port, nullptr);
    session.Observer().OnRunEnd(false);
    return;
  }
  // The port is free before the run counts as over, so a new run started
  // at once can open it.
  PortClose(session.port);
  PortSetCancelFlag(session.port, nullptr);
  session.state.m_bBusy.store(0);
  session.Observer().OnRunEnd(done);
}

}  // namespace stbflash
