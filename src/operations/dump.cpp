#include "operations/dump.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>

#include "operations/dump_file.h"
#include "operations/operation_context.h"
#include "protocol/transfer_commands.h"
#include "session/shared_state.h"

namespace stbflash {

namespace {

// "Write file data error!" in the table of result codes.
constexpr ResultCode kWriteFileDataError = 38;

constexpr const char* kCannotOpenDumpFile = "Can not open dumping file!.\n\nClick \"Back\" to try again.";

}  // namespace

ResultCode DumpFlash(OperationContext& op) {
  RunObserver& events = op.session.Observer();
  SharedState& state = op.session.state;
  if (op.session.m_bCancel.load()) return kUserCancel;

  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kDumpBufferSize]);
  if (!buffer) {
    events.Ask("Can not allocate memory!", "Error", kIconNone, kMbOk);
    return kMallocError;
  }

  // Make sure the result can be saved before asking the box for minutes of
  // data: the same report as when the file will not open after the dump.
  DumpFileWriter file;
  if (!file.Open(state.m_strFileName)) {
    buffer.reset();
    state.m_strFileName.clear();
    return op.session.ReportFailure(kCannotOpenDumpFile);
  }

  events.OnStatus(RunStep::kDump, "STB data dumping ...");
  // The total is the box's to announce; until then a dump assumes this one.
  events.OnProgress(RunStep::kDump, 0, kDumpProvisionalTotal);

  std::uint32_t length = 0;
  const auto start = std::chrono::steady_clock::now();
  if (DumpCommand(op.channel, buffer.get(), kDumpBufferSize, &length, op.Progress(&RunSession::ShowDumpProgress),
                  op.CancelPoll(), 0, 0) != kSuccess) {
    events.Ask("Can not dump flash!", "Error", kIconNone, kMbOk);
    return kDumpError;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RebootCommand(op.channel);

  bool saved = file.Write(buffer.get(), length) && file.Commit();
  buffer.reset();
  if (!saved) {
    // A full disk or a failing medium: the destination keeps what it held
    // before, and the dump is not reported as done.
    events.Ask("Write file data error!\n\n" + file.FailureReason(), "Error", kIconError, kMbOk);
    return kWriteFileDataError;
  }
  if (op.session.m_bCancel.load()) return kUserCancel;

  events.OnStepDone(RunStep::kDump);
  TransferFigures figures;
  figures.phase = RunStep::kDump;
  figures.imageBytes = figures.lineBytes = length;
  figures.seconds = seconds;
  events.OnTransferDone(figures);
  events.OnOperationEnd(RunStep::kDump, true, kDumpFinishedText);
  return kSuccess;
}

}  // namespace stbflash
