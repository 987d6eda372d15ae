#include "run/connect_sequence.h"

#include <string>

#include "base/run_threads.h"
#include "bringup/boot_loader.h"
#include "bringup/bringup_paths.h"
#include "bringup/bringup_state.h"
#include "bringup/bringup_timing.h"
#include "bringup/code_image.h"
#include "bringup/monitor_script.h"
#include "bringup/project_download.h"
#include "bringup/project_file.h"
#include "link/serial_port.h"
#include "run/run.h"
#include "run/worker.h"
#include "session/shared_state.h"

namespace {

constexpr ResultCode kExitReported = 1;

enum class SdramMethod { kLoaderImage, kScript, kSdramImage };

// A line that failed (the adapter pulled, the box side gone) is said below
// the step's text: the step cannot tell it from a box that does not answer.
ResultCode Fail(const char* message) {
  ReportFailure(message, PortLineFailed() ? PortFailureReason() : std::string());
  return kExitReported;
}

ResultCode RunSdramStep(SdramMethod method) {
  // The loader image wins once it was ever found, even if this attempt
  // chose another method.
  if (BringupState().m_bLoaderImagePresent.load() == 1)
    return LoadCodeImage(kLoaderImageName, kLoaderImageAddress, kSdramProbeAddress);
  if (method == SdramMethod::kSdramImage) return LoadCodeImage(kSdramImageName, kSdramImageAddress, kSdramProbeAddress);
  return RunSdramScript();
}

// The sequence itself; ConnectThreadProc ends the run when it fails.
ResultCode Connect() {
  SdramMethod method;
  if (FileExists(ProjectFilePath(kLoaderImageName))) {
    method = SdramMethod::kLoaderImage;
    BringupState().m_bLoaderImagePresent.store(1);
  } else if (FileExists(ProjectFilePath(kSdramScriptName))) {
    method = SdramMethod::kScript;
  } else if (FileExists(ProjectFilePath(kSdramImageName))) {
    method = SdramMethod::kSdramImage;
  } else {
    // Without a set-up file nothing can follow; say so rather than leave the
    // operator waiting with no sign of what is missing. A folder this user
    // may not enter hides files that are there: say that instead.
    const std::string folder = ProjectDirectory();
    const std::string problem = FolderAccessProblem(folder);
    if (!problem.empty()) {
      ReportFailure("Can not read the project folder " + folder + ": " + problem + ".\n\nClick \"Back\" to try again.");
      return kLoadSdramError;
    }
    const std::string message = "Can not find " + std::string(kLoaderImageName) + ", " + kSdramScriptName + " or " +
                                kSdramImageName + " in " + ProjectFoldersLookedIn() +
                                ".\n\nClick \"Back\" to try again.";
    ReportFailure(message);
    return kLoadSdramError;
  }

  switch (SyncTarget()) {
    case kSuccess:
      break;
    case kCannotOpenPort:
      ReportFailure("Opening serial port is failed.\n\nClick \"Back\" to try again.", PortFailureReason());
      return kExitReported;
    default:
      return Fail("User cancel connecting.\n\nClick \"Back\" to try again.");
  }

  if (RunSdramStep(method) != kSuccess) return Fail("Initialize STB sdram is failed.\n\nClick \"Back\" to try again.");

  ProjectRecord record{};
  if (ReadProjectFile(ProjectFilePath(kProjectFileName), &record) == 1)
    return Fail("Unable Open project File.\n\nClick \"Back\" to try again.");

  switch (DownloadProjectFiles(record)) {
    case DownloadOutcome::kCompleted:
      break;
    case DownloadOutcome::kCancelled:
      return Fail("User cancel download.\n\nClick \"Back\" to try again.");
    case DownloadOutcome::kBadFileType:
      return Fail("The file type in Project is error.\n\nClick \"Back\" to try again.");
    case DownloadOutcome::kReadFailed:
      return Fail("Read raw file fail.\n\nClick \"Back\" to try again.");
  }
  TargetStore().FreeAll();
  SleepMs(BringupTiming().m_nAfterFreeMs);

  if (!ApplyMemorySettings(record.m_autoRun)) return Fail("Set stb memory error.\n\nClick \"Back\" to try again.");

  SleepMs(BringupTiming().m_nBeforeModeMs);
  if (!SetUpgradeMode(kUpgradeMode)) return Fail("Set upgrade mode error.\n\nClick \"Back\" to try again.");

  SleepMs(BringupTiming().m_nBeforeRunMs);
  if (!RunTargetCode(record.m_nRunAddr)) return Fail("Download hook file fail.\n\nClick \"Back\" to try again.");

  // The worker reopens the port with one stop bit.
  PortClose();
  SleepMs(BringupTiming().m_nHandOverMs);
  Events().OnHandOver();
  return kSuccess;
}

}  // namespace

ResultCode ConnectThreadProc() {
  const ResultCode result = Connect();
  // A failed connect ends the run here; otherwise the worker takes over on
  // this thread and ends it.
  if (result != kSuccess) {
    Events().OnRunEnd(false);
    return result;
  }
  OperationThreadProc();
  return kSuccess;
}

void StartConnectThread() {
  StartBoundThread([] { ConnectThreadProc(); });
}
