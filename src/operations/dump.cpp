#include "operations/dump.h"

#include <cstdint>
#include <memory>
#include <new>

#include "operations/dump_file.h"
#include "operations/shared_state.h"
#include "protocol/transfer_commands.h"

namespace {

// "Write file data error!" in the table of result codes.
constexpr ResultCode kWriteFileDataError = 38;

constexpr const char* kCannotOpenDumpFile = "Can not open dumping file!.\n\nClick \"Back\" to try again.";

}  // namespace

ResultCode DumpFlash() {
  Reporter& report = Report();
  SharedState& state = Shared();
  if (g_bCancel.load()) return kUserCancel;

  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kDumpBufferSize]);
  if (!buffer) {
    report.MessageBox("Can not allocate memory!", "Error", kIconNone, kMbOk);
    return kMallocError;
  }

  // Make sure the result can be saved before asking the box for minutes of
  // data: the same report as when the file will not open after the dump.
  DumpFileWriter file;
  if (!file.Open(state.m_strFileName)) {
    buffer.reset();
    state.m_strFileName.clear();
    return ReportFailure(kCannotOpenDumpFile);
  }

  report.SetControlText(kCtlStatus3, "STB data dumping ...");
  report.ShowControl(kCtlStatus3, true);
  report.SetProgressPos(kCtlTransferBar, 0);
  report.SetProgressRange(kCtlTransferBar, 0, 100);
  report.ShowControl(kCtlTransferBar, true);
  report.SetControlText(kCtlTransferPct, "0%");
  report.ShowControl(kCtlTransferPct, true);

  std::uint32_t length = 0;
  if (DumpCommand(buffer.get(), kDumpBufferSize, &length, ShowDumpProgress, IsCancelRequested, 0, 0) != kSuccess) {
    report.MessageBox("Can not dump flash!", "Error", kIconNone, kMbOk);
    return kDumpError;
  }
  RebootCommand();

  bool saved = file.Write(buffer.get(), length) && file.Commit();
  buffer.reset();
  if (!saved) {
    // A full disk or a failing medium: the destination keeps what it held
    // before, and the dump is not reported as done.
    report.MessageBox("Write file data error!", "Error", kIconError, kMbOk);
    return kWriteFileDataError;
  }
  if (g_bCancel.load()) return kUserCancel;

  report.ShowControl(kCtlDone3, true);
  report.SetControlText(kCtlResultText,
                        "STB data dump finished successfully .\n\nClick \"Next\" to do other actions.\n\nClick "
                        "\"Finished\" to exit.");
  report.ShowControl(kCtlResultText, true);
  SetWizardButtons(kButtonNext | kButtonFinish);
  report.EnableButton(kButtonNext, true);
  report.FocusButton(kButtonNext);
  report.EnableButton(kButtonFinish, true);
  report.EnableButton(kButtonCancel, false);
  return kSuccess;
}
