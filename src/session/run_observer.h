// What a run tells its front end, in the run's own words: which step is
// under way and what it says, how far a data phase has got in bytes, the
// questions for the operator, and how the run failed or ended.
//
// The texts are the operator's texts, exactly as the system shows them
// (status lines, failure texts with their "Click ..." advice, message boxes);
// a front end decides where and how to show them. Nothing here knows a
// window, a control or a button: the wizard's pages turn these events into
// their controls, the command line into lines, progress bars and JSON.
//
// Calls come from the run's threads (connect thread, worker). Every call has
// taken effect when it returns; Ask blocks until the operator has answered.
#pragma once

#include <cstdint>
#include <string_view>

namespace stbflash {

// The steps a run goes through, in order.
enum class RunStep : int {
  kSynchronise = 0,
  kSerialTest = 1,
  kDownload = 2,
  kDump = 3,
  kBurn = 4,
};

// A question's icon and buttons, and its answers.
enum MessageIcon : int { kIconNone = 0, kIconError = 1, kIconWarning = 2, kIconExclamation = 3 };
enum MessageButtons : int { kMbOk = 0, kMbYesNo = 1 };
enum MessageAnswer : int { kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };

// The figures of a finished data phase: what a summary line says of it.
struct TransferFigures {
  RunStep phase = RunStep::kDownload;  // kDownload or kDump
  std::uint64_t imageBytes = 0;        // the image as read from the file, or the bytes dumped
  std::uint64_t lineBytes = 0;         // the bytes on the line (the compressed stream when compressed)
  std::uint32_t address = 0;           // where the image goes in the flash (download)
  double seconds = 0;                  // from the transfer's first command to the box's last answer
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // A step began, or says something new about itself ("COM Test Error!").
  virtual void OnStatus(RunStep step, std::string_view text) = 0;
  // The step ended well (its "Done").
  virtual void OnStepDone(RunStep step) = 0;
  // The connect sequence has started the box's protocol program and handed
  // the line to the worker: the synchronisation's "Done" no longer applies.
  virtual void OnHandOver() = 0;
  // Progress of a data phase (kDownload, kDump, kBurn) in bytes. Each phase
  // starts with done 0. For the download the bytes are those on the line
  // (the compressed stream when compressed); for the burn, the image's bytes
  // the box reports burned; total 0 means there is nothing to move (100 %).
  virtual void OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) = 0;
  // The image is in the box and the worker waits for the operator's
  // go-ahead to burn; `warning` says what the burn means.
  virtual void OnBurnQuestion(std::string_view warning) = 0;
  // A notice or a question for the operator; returns a MessageAnswer.
  virtual int Ask(std::string_view text, std::string_view caption, int icon, int buttons) = 0;
  // A data phase (kDownload or kDump) has moved all its bytes.
  virtual void OnTransferDone(const TransferFigures& figures) { (void)figures; }
  // The flash read back after the burn equals the image (--verify); a
  // mismatch is a failure ("Verify failed at 0x%08X.").
  virtual void OnVerified() {}
  // The run failed; `text` is the step's failure text, then, as a paragraph
  // of its own, the reason when there is one (why the port did not open).
  virtual void OnFailure(std::string_view text) = 0;
  // The operation itself ended (kBurn or kDump), well or not, with its text.
  virtual void OnOperationEnd(RunStep step, bool ok, std::string_view text) = 0;
  // The run is over: its threads are ending and the port is closed. `ok`
  // when it did what it was started for (the dump saved, the burn done).
  virtual void OnRunEnd(bool ok) = 0;
};

// A step's name in logs and machine-readable output.
inline const char* RunStepName(RunStep step) {
  switch (step) {
    case RunStep::kSynchronise:
      return "synchronise";
    case RunStep::kSerialTest:
      return "serial-test";
    case RunStep::kDownload:
      return "download";
    case RunStep::kDump:
      return "dump";
    case RunStep::kBurn:
      return "burn";
  }
  return "?";
}

// Percentage of a progress event, as a front end shows it.
inline int ProgressPercent(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return 100;
  return static_cast<int>(done * 100 / total);
}

}  // namespace stbflash
