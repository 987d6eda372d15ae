#include "operations/download.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include "operations/operation_context.h"
#include "operations/prepared_firmware.h"
#include "protocol/transfer_commands.h"
#include "session/shared_state.h"

namespace stbflash {

namespace {

// The message box of a failure met while reading the image.
void ShowReadFailure(OperationContext& op, ResultCode result) {
  RunObserver& events = op.session.Observer();
  switch (result) {
    case kOpenFileError:
      events.Ask("Can not open file!", "Error", kIconError, kMbOk);
      break;
    case kMallocError:
      events.Ask("Can not read file, not enough memory!", "Error", kIconNone, kMbOk);
      break;
    case kReadFileError:
      events.Ask("Read file error!", "Error", kIconError, kMbOk);
      break;
    default:
      break;
  }
}

// The run's firmware: the one handed to it or prepared as it started, when
// it is the file the settings name; otherwise prepared now.
std::shared_ptr<const PreparedFirmware> FirmwareForDownload(OperationContext& op) {
  FirmwareRunState& run = op.firmware;
  const FirmwareSource wanted = FirmwareSourceOf(op.session.state);
  if (run.given && run.given->Source() == wanted) return run.given;
  if (run.own && run.own->Source() == wanted) return run.own;
  return std::make_shared<const PreparedFirmware>(wanted);
}

}  // namespace

ResultCode DownloadData(OperationContext& op) {
  RunObserver& events = op.session.Observer();
  SharedState& state = op.session.state;
  events.OnStatus(RunStep::kDownload, "Start downloading ...");
  if (op.session.m_bCancel.load()) return kUserCancel;

  const std::shared_ptr<const PreparedFirmware> firmware = FirmwareForDownload(op);
  // Usually ready long before: compression started with the run.
  ResultCode result = firmware->Wait(op.CancelPoll());
  if (result != kSuccess) {
    ShowReadFailure(op, result);
    return result;
  }
  op.firmware.sent = firmware;
  const std::span<const std::uint8_t> image = firmware->Image();
  const std::span<const std::uint8_t> line = firmware->LineBytes();
  op.session.m_nDownloadLength = static_cast<std::uint32_t>(image.size());

  // The progress counts the bytes on the line.
  events.OnProgress(RunStep::kDownload, 0, line.size());
  const auto start = std::chrono::steady_clock::now();
  result =
      TransferStream(op.channel, line.data(), static_cast<std::uint32_t>(line.size()), op.session.m_nDownloadLength,
                     firmware->Compressed(), op.Progress(&RunSession::ShowTransferProgress), op.CancelPoll());
  if (result != kSuccess) return result;
  TransferFigures figures;
  figures.phase = RunStep::kDownload;
  figures.imageBytes = image.size();
  figures.lineBytes = line.size();
  figures.address = FlashAddressOf(state);
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  events.OnStepDone(RunStep::kDownload);
  events.OnTransferDone(figures);
  // Cleared before the go-ahead is asked for: a Back (which sets the flag to
  // abandon the burn) must never be wiped out by this clear.
  op.session.m_bCancel.store(0);
  events.OnBurnQuestion(kBurnQuestionText);
  return kSuccess;
}

}  // namespace stbflash
