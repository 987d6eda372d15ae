#include "cli/box_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/result_codes.h"
#include "base/run_threads.h"
#include "cli/cli_main.h"
#include "cli/firmware_summary.h"
#include "cli/json_events.h"
#include "cli/run_log.h"
#include "cli/terminal_reporter.h"
#include "link/serial_port.h"
#include "operations/burn.h"
#include "operations/firmware_check.h"
#include "protocol/protocol_state.h"
#include "protocol/transfer_commands.h"
#include "run/connect_sequence.h"
#include "run/run.h"
#include "session/shared_state.h"

namespace {

// How often the main loop looks whether the run threads have ended.
constexpr int kLoopPollMs = 50;

constexpr const char kBackCancelText[] = "You will cancel upgradeing! ";

std::atomic<int> g_connectExit{0};

enum class Phase {
  kRunning,  // connect thread or worker busy; Ctrl-C asks them to cancel
  kPrompt,   // the download is in the box; waiting for the operator's answer
  kBurning,  // the burn event was signalled; nothing may interrupt
};

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// The Configure page's settings from the command line.
void ApplySettings(const CliOptions& options, int portNumber, const std::string& portPath) {
  SharedState& state = Shared();
  state.m_strPortPath = portPath;
  state.m_nOperation = options.command == Command::kDump ? 1 : 0;
  state.m_strFileName = options.file;
  state.m_nPortSel = portNumber - 1;
  state.m_nPortIndex = portNumber - 1;
  state.m_nBaudRate = options.baudRate;
  state.m_nRateIndex = static_cast<int>(std::find(std::begin(kRateTable), std::end(kRateTable), options.baudRate) -
                                        std::begin(kRateTable));
  state.m_nParity = options.parity;
  state.m_nParityIndex = static_cast<int>(std::find(std::begin(kParityTable), std::end(kParityTable), options.parity) -
                                          std::begin(kParityTable));
  state.m_bIncludeBoot = options.includeBoot ? 1 : 0;
  state.m_strProjectDir = options.projectDir;
  state.m_bVerify = options.verify ? 1 : 0;
}

// --port: a number of the port table, or a device path put first in it.
int ResolvePort(const std::string& text) {
  int number = PortNumberFromText(text);
  if (number > 0) return number;
  SetPreferredPort(text);
  number = PortNumberOf(text);
  return number > 0 ? number : 1;
}

// Reads the answer to the burn question: true for y/yes. Only a whole line
// counts; end of input is a no.
class AnswerReader {
 public:
  // Returns true when the answer is complete.
  bool Feed(bool* yes) {
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      *yes = IsYes();
      return true;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        *yes = IsYes();
        return true;
      }
      if (m_line.size() < 64) m_line += buffer[i];
    }
    return false;
  }

 private:
  bool IsYes() const {
    std::string word;
    for (char c : m_line)
      if (!std::isspace(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(c));
    return word == "y" || word == "yes";
  }
  std::string m_line;
};

// Closes the log, and says so if it stopped early and that was not said yet.
void EndRunLog() {
  CloseRunLog();
  const std::string failure = TakeRunLogFailure();
  if (!failure.empty()) std::fprintf(stderr, "stbflash: %s\n", failure.c_str());
}

}  // namespace

sigset_t CancelSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// With --json, a command that ends before its run starts still ends with
// its result line.
int EarlyFailure(const CliOptions& options, std::string_view why) {
  if (options.json) {
    TerminalReporter::Config config;
    TerminalReporter quiet(config);
    JsonEvents(quiet, stdout).WriteResult(false, kExitFailure, why);
  }
  return kExitFailure;
}

int RunBoxCommand(const CliOptions& options) {
  const bool upgrade = options.command == Command::kUpgrade;
  // The command's one run: this thread works on its settings and flags, its
  // threads on its port and state.
  BoxRun run;
  RunScope scope(run);

  if (!options.logFile.empty()) {
    std::string error;
    if (!OpenRunLog(options.logFile, &error)) {
      std::fprintf(stderr, "stbflash: %s\n", error.c_str());
      return EarlyFailure(options, error);
    }
    ProtocolState().ProtocolLog = RunLogProtocol;
  }

  // The device is fixed here, once: every open of the run uses this path.
  const int portNumber = ResolvePort(options.port);
  const std::string portPath = PortNumberFromText(options.port) > 0 ? PortPathOf(portNumber) : options.port;
  ApplySettings(options, portNumber, portPath);
  RunLog("stbflash %s: port %s (number %d, device %s), %d bit/s, parity %s, project folder %s, file %s%s%s",
         CommandName(options.command), options.port.c_str(), portNumber, portPath.c_str(), options.baudRate,
         ParityWord(options.parity).c_str(), ProjectDirectory().c_str(), options.file.c_str(),
         options.includeBoot ? ", boot loader included" : "", options.noCompress ? ", no compression" : "");

  // What the Configure page checks on Next before a run starts.
  if (upgrade) {
    std::uint32_t bootSize = 0;
    if (FindBootChunk(options.file, &bootSize) != 1) {
      RunLog("firmware check: %s refused", options.file.c_str());
      std::fprintf(stderr, "Wrong file!\n");
      const std::string tooLarge = TooLargeReason(options.file);
      if (!tooLarge.empty()) std::fprintf(stderr, "stbflash: %s: %s\n", options.file.c_str(), tooLarge.c_str());
      EndRunLog();
      return EarlyFailure(options, "Wrong file!");
    }
    Shared().m_nBootChunkSize = static_cast<int>(bootSize);
    RunLog("firmware check: boot-loader chunk of %u bytes", bootSize);
  }

  TerminalReporter::Config config;
  config.operation = Shared().m_nOperation;
  // With --json, stdout carries only the events; the texts go to stderr.
  if (options.json) config.out = stderr;
  config.progressBar = isatty(STDERR_FILENO) == 1;
  config.width = TerminalWidth();
  config.jobBytes = [](TerminalReporter::Job job) -> std::int64_t {
    // The download and the burn both move the image as read from the file;
    // the dump's length is known only to the box.
    if (job == TerminalReporter::Job::kDump) return -1;
    return static_cast<std::uint32_t>(Session().g_nDownloadLength);
  };
  Shared().m_bCompress = options.noCompress ? 0 : 1;
  TerminalReporter reporter(config);
  JsonEvents json(reporter, stdout);
  if (options.json)
    SetRunObserver(&json);
  else
    SetRunObserver(&reporter);

  // The cancelling signals reach this loop through a descriptor; the caller
  // has blocked them.
  const sigset_t cancelSignals = CancelSignals();
  const int signalFd = signalfd(-1, &cancelSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  // Entering the Transfer page: the event, the busy flag, the connect thread.
  AutoResetEvent& burnEvent = OpenBurnEvent();
  SetStopped(0);
  Shared().m_bBusy.store(1);
  RunLog("connect thread started");
  StartBoundThread([] { g_connectExit.store(ConnectThreadProc()); });

  Phase phase = Phase::kRunning;
  bool cancelRequested = false;
  bool declined = false;
  AnswerReader answer;

  auto decline = [&](const char* why) {
    // As Back on the Transfer page after a download: the worker wakes, finds
    // the flag and burns nothing. The download clears the flag before it
    // asks for the go-ahead (the question that TakeBurnRequest reports),
    // and the worker reads it only once the event has woken it, so the flag
    // set here is the one it finds.
    RunLog("burn declined (%s)", why);
    declined = true;
    SetCancelFlag(1);
    burnEvent.Signal();
    reporter.PrintErr(kBackCancelText);
    phase = Phase::kRunning;
  };
  auto startBurn = [&] {
    // As entering the Burn page.
    RunLog("burn confirmed");
    phase = Phase::kBurning;
    reporter.PrintOut(kBurnWarningText);
    burnEvent.Signal();
  };

  for (;;) {
    pollfd fds[3] = {{reporter.WakeFd(), POLLIN, 0},
                     {signalFd, POLLIN, 0},
                     {phase == Phase::kPrompt ? STDIN_FILENO : -1, POLLIN, 0}};
    poll(fds, 3, kLoopPollMs);
    reporter.DrainWake();

    if (phase == Phase::kRunning && reporter.TakeBurnRequest()) {
      if (cancelRequested)
        decline("cancel was requested during the download");
      else if (options.yes)
        startBurn();
      else {
        phase = Phase::kPrompt;
        reporter.Prompt(kBurnPrompt);
      }
    }

    if (signalFd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info[4];
      ssize_t n = read(signalFd, info, sizeof info);
      int count = n > 0 ? static_cast<int>(n / static_cast<ssize_t>(sizeof info[0])) : 0;
      for (int i = 0; i < count; ++i) {
        RunLog("%s in phase %d", sigabbrev_np(static_cast<int>(info[i].ssi_signo)), static_cast<int>(phase));
        if (phase == Phase::kPrompt) {
          reporter.PrintErr("");
          decline("interrupted at the question");
        } else if (phase == Phase::kBurning) {
          reporter.PrintErr(
              "The burn cannot be interrupted: stopping now would leave the flash half written. "
              "Wait for it to finish.");
        } else if (!cancelRequested) {
          // The wizard's Cancel: a request that the running step notices at
          // its next poll and reports in its own words.
          cancelRequested = true;
          SetStopped(1);
          SetCancelFlag(1);
          reporter.PrintErr("Cancelling: the running step stops at its next check ...");
        } else {
          reporter.PrintErr("Cancel already requested; waiting for the running step to stop.");
        }
      }
    }

    if (phase == Phase::kPrompt && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      bool yes = false;
      if (answer.Feed(&yes)) {
        // A terminal has echoed the answer and its line end; from a pipe or a
        // file, show what was taken.
        if (!isatty(STDIN_FILENO)) reporter.PrintErr(yes ? "yes" : "no");
        if (yes)
          startBurn();
        else
          decline("answered no");
      }
    }

    // The worker clears the flag when it starts, and the last steps of the
    // connect sequence do not look at it: a request made there would be
    // lost. Keep it standing until a step has answered it.
    if (cancelRequested && phase == Phase::kRunning && GetCancelFlag() == 0 && RunThreadsActive() > 0 &&
        reporter.Outcome().failure.empty())
      SetCancelFlag(1);

    const std::string logFailure = TakeRunLogFailure();
    if (!logFailure.empty()) reporter.PrintErr("stbflash: " + logFailure);
    if (RunThreadsActive() == 0) break;
  }
  if (signalFd >= 0) close(signalFd);
  SetRunObserver(nullptr);

  RunOutcome outcome = reporter.Outcome();
  int status = kExitFailure;
  std::string failure = !outcome.failure.empty() ? outcome.failure : outcome.errorBox;
  if (!outcome.failure.empty()) {
    // Already on stderr as it was reported.
  } else if (outcome.success && outcome.errorBox.empty()) {
    status = kExitSuccess;
    if (!upgrade) {
      struct stat info {};
      if (stat(options.file.c_str(), &info) == 0)
        reporter.PrintOut(options.file + ": " + std::to_string(info.st_size) + " bytes");
    }
  } else if (declined || !outcome.errorBox.empty()) {
    // Said already: the answer, or the message box.
  } else {
    char text[260] = "";
    ResultCode code = g_connectExit.load();
    if (code == 0 || !LookupResultText(code, text)) std::snprintf(text, sizeof text, "The run ended without a result.");
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    reporter.PrintErr(line);
    failure = line;
  }
  if (options.json) {
    if (failure.empty() && declined) failure = kBackCancelText;
    json.WriteResult(status == kExitSuccess, status, failure);
  }
  RunLog("run ended: exit status %d", status);
  ProtocolState().ProtocolLog = nullptr;
  EndRunLog();
  return status;
}
