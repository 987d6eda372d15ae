#include "run/connect_sequence.h"

#include <string>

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

namespace stbflash {

namespace {

constexpr ResultCode kExitReported = 1;

enum class SdramMethod { kLoaderImage, kScript, kSdramImage };

// A line that failed (the adapter pulled, the box side gone) is said below
// the step's text: the step cannot tell it from a box that does not answer.
ResultCode Fail(BringupContext& bringup, const char* message) {
  RunSession& session = bringup.session;
  session.ReportFailure(message, PortLineFailed(session.port) ? session.PortFailureReason() : std::string());
  return kExitReported;
}

ResultCode RunSdramStep(BringupContext& bringup, SdramMethod method) {
  // The loader image wins once it was ever found, even if this attempt
  // chose another method.
  if (bringup.state.m_bLoaderImagePresent.load() == 1)
    return LoadCodeImage(bringup, kLoaderImageName, kLoaderImageAddress, kSdramProbeAddress);
  if (method == SdramMethod::kSdramImage)
    return LoadCodeImage(bringup, kSdramImageName, kSdramImageAddress, kSdramProbeAddress);
  return RunSdramScript(bringup);
}

// The sequence itself; ConnectThreadProc ends the run when it fails.
ResultCode Connect(BringupContext& bringup) {
  RunSession& session = bringup.session;
  const std::string& folder = session.state.m_strProjectDir;
  SdramMethod method;
  if (FileExists(ProjectFilePath(folder, kLoaderImageName))) {
    method = SdramMethod::kLoaderImage;
    bringup.state.m_bLoaderImagePresent.store(1);
  } else if (FileExists(ProjectFilePath(folder, kSdramScriptName))) {
    method = SdramMethod::kScript;
  } else if (FileExists(ProjectFilePath(folder, kSdramImageName))) {
    method = SdramMethod::kSdramImage;
  } else {
    // Without a set-up file nothing can follow; say so rather than leave the
    // operator waiting with no sign of what is missing. A folder this user
    // may not enter hides files that are there: say that instead.
    const std::string directory = ProjectDirectory(folder);
    const std::string problem = FolderAccessProblem(directory);
    if (!problem.empty()) {
      session.ReportFailure("Can not read the project folder " + directory + ": " + problem +
                            ".\n\nClick \"Back\" to try again.");
      return kLoadSdramError;
    }
    const std::string message = "Can not find " + std::string(kLoaderImageName) + ", " + kSdramScriptName + " or " +
                                kSdramImageName + " in " + ProjectFoldersLookedIn(folder) +
                                ".\n\nClick \"Back\" to try again.";
    session.ReportFailure(message);
    return kLoadSdramError;
  }

  switch (SyncTarget(bringup)) {
    case kSuccess:
      break;
    case kCannotOpenPort:
      session.ReportFailure("Opening serial port is failed.\n\nClick \"Back\" to try again.",
                            session.PortFailureReason());
      return kExitReported;
    default:
      return Fail(bringup, "User cancel connecting.\n\nClick \"Back\" to try again.");
  }

  if (RunSdramStep(bringup, method) != kSuccess)
    return Fail(bringup, "Initialize STB sdram is failed.\n\nClick \"Back\" to try again.");

  ProjectRecord record{};
  if (ReadProjectFile(ProjectFilePath(folder, kProjectFileName), session.state.m_strFileName, &record) == 1)
    return Fail(bringup, "Unable Open project File.\n\nClick \"Back\" to try again.");

  switch (DownloadProjectFiles(bringup, record)) {
    case DownloadOutcome::kCompleted:
      break;
    case DownloadOutcome::kCancelled:
      return Fail(bringup, "User cancel download.\n\nClick \"Back\" to try again.");
    case DownloadOutcome::kBadFileType:
      return Fail(bringup, "The file type in Project is error.\n\nClick \"Back\" to try again.");
    case DownloadOutcome::kReadFailed:
      return Fail(bringup, "Read raw file fail.\n\nClick \"Back\" to try again.");
  }
  bringup.store.FreeAll();
  bringup.timing.Pause(bringup.timing.m_nAfterFreeMs);

  if (!ApplyMemorySettings(bringup, record.m_autoRun))
    return Fail(bringup, "Set stb memory error.\n\nClick \"Back\" to try again.");

  bringup.timing.Pause(bringup.timing.m_nBeforeModeMs);
  if (!SetUpgradeMode(bringup, kUpgradeMode))
    return Fail(bringup, "Set upgrade mode error.\n\nClick \"Back\" to try again.");

  bringup.timing.Pause(bringup.timing.m_nBeforeRunMs);
  if (!RunTargetCode(bringup, record.m_nRunAddr))
    return Fail(bringup, "Download hook file fail.\n\nClick \"Back\" to try again.");

  // The worker reopens the port with one stop bit.
  PortClose(session.port);
  bringup.timing.Pause(bringup.timing.m_nHandOverMs);
  session.Observer().OnHandOver();
  return kSuccess;
}

}  // namespace

ResultCode ConnectThreadProc(BoxRun& run) {
  BringupContext bringup = run.Bringup();
  const ResultCode result = Connect(bringup);
  // A failed connect ends the run here; otherwise the worker takes over on
  // this thread and ends it.
  if (result != kSuccess) {
    run.SharedSession().Observer().OnRunEnd(false);
    return result;
  }
  OperationThreadProc(run);
  return kSuccess;
}

}  // namespace stbflash
