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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "base/run_threads.h"
#include "bringup/bringup_paths.h"
#include "cli/cli_main.h"
#include "cli/firmware_summary.h"
#include "cli/json_events.h"
#include "cli/port_console.h"
#include "cli/run_log.h"
#include "cli/run_summary.h"
#include "cli/terminal_reporter.h"
#include "link/serial_port.h"
#include "operations/burn.h"
#include "operations/firmware_check.h"
#include "operations/prepared_firmware.h"
#include "protocol/protocol_state.h"
#include "protocol/transfer_commands.h"
#include "run/run.h"
#include "session/shared_state.h"

namespace {

// How often the main loop looks whether the run threads have ended.
constexpr int kLoopPollMs = 50;

constexpr const char kBackCancelText[] = "You will cancel upgradeing! ";

enum class Phase {
  kRunning,  // connect thread or worker busy; Ctrl-C asks them to cancel
  kReady,    // the download is in the box; the worker waits for the go-ahead
  kBurning,  // the burn event was signalled; nothing may interrupt
};

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// The terminal's lines; 0 when it does not say.
int TerminalRows() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The Configure page's settings from the command line.
void ApplySettings(const CliOptions& options, int portNumber, const std::string& portPath) {
  SharedState& state = Shared();
  state.m_strPortPath = portPath;
  state.m_nOperation = options.command == Command::kDump ? 1 : 0;
  state.m_strFileName = options.file;
  state.m_nPortSel = portNumber - 1;
  state.m_nBaudRate = options.baudRate;
  state.m_nParity = options.parity;
  state.m_bIncludeBoot = options.includeBoot ? 1 : 0;
  state.m_strProjectDir = options.projectDir;
  state.m_nResetLine = options.resetLine;
  state.m_bVerify = options.verify ? 1 : 0;
}

// A --port as the run uses it.
struct PortChoice {
  std::string text;  // as given
  std::string path;  // the device every open of the run uses
  int number = 1;    // its number in the port table
};

// --port: numbers of the port table, or device paths put first in it. The
// numbers are read before any path moves the table's entries.
std::vector<PortChoice> ResolvePorts(const std::vector<std::string>& texts) {
  std::vector<PortChoice> ports;
  for (const std::string& text : texts) {
    const int number = PortNumberFromText(text);
    ports.push_back(PortChoice{text, number > 0 ? PortPathOf(number) : text, number > 0 ? number : 0});
  }
  // In reverse, so that the first path given ends up first.
  for (auto it = ports.rbegin(); it != ports.rend(); ++it)
    if (it->number == 0) SetPreferredPort(it->path);
  for (PortChoice& port : ports) {
    if (port.number > 0) continue;
    port.number = PortNumberOf(port.path);
    if (port.number <= 0) port.number = 1;
  }
  return ports;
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

// One box of the command: its run, the reporting chain its events go
// through, and where the main loop stands with it.
struct PortRun {
  PortChoice port;
  std::unique_ptr<TerminalReporter> reporter;
  std::unique_ptr<JsonEvents> json;
  // Last, so that it goes first: its threads have ended before the reporting
  // they use is destroyed.
  std::unique_ptr<BoxRun> run;

  Phase phase = Phase::kRunning;
  bool cancelRequested = false;
  bool declined = false;
  double started = 0;
  double ended = -1;  // when its threads were seen ended

  bool Going() const { return ended < 0; }
};

// Every run of the command is made here: what the runs share is handed to
// each of them in this one place.
std::unique_ptr<BoxRun> MakeRun() { return std::make_unique<BoxRun>(); }

// `body` with the calling thread bound to `run`: its settings, flags and log.
template <typename Body>
auto InRun(PortRun& run, Body&& body) {
  RunScope scope(*run.run);
  return body();
}

// Closes the run's log, and returns what went wrong with it and was not
// said yet.
std::string EndRunLog(PortRun& run) {
  return InRun(run, [] {
    ProtocolState().ProtocolLog = nullptr;
    const std::string untold = TakeRunLogFailure();
    const std::string last = CloseRunLog();
    return untold.empty() ? last : untold;
  });
}

// With --json, a command that ends before its runs start still ends with its
// result line.
int EarlyFailure(const CliOptions& options, const std::vector<PortChoice>& ports, std::string_view why) {
  if (options.json) {
    std::vector<PortResult> results;
    for (const PortChoice& port : ports) results.push_back(PortResult{port.path, false, std::string(why), 0, {}});
    WriteJsonResult(stdout, kExitFailure, results);
  }
  return kExitFailure;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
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

int RunBoxCommand(const CliOptions& options) {
  const bool upgrade = options.command == Command::kUpgrade;
  const bool several = options.ports.size() > 1;
  const std::vector<PortChoice> ports = ResolvePorts(options.ports);
  for (std::size_t i = 0; i < ports.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (ports[i].path == ports[j].path) {
        const std::string why =
            "ports '" + ports[j].text + "' and '" + ports[i].text + "' are the same device " + ports[i].path;
        std::fprintf(stderr, "stbflash: %s\n", why.c_str());
        return EarlyFailure(options, ports, why);
      }

  // Several runs share the terminal through the console; it outlives them.
  std::unique_ptr<PortConsole> console;
  // The command's runs: the main thread works on one of them at a time
  // (InRun), their threads on their own.
  std::vector<std::unique_ptr<PortRun>> runs;
  for (const PortChoice& port : ports) {
    runs.push_back(std::make_unique<PortRun>());
    runs.back()->port = port;
    runs.back()->run = MakeRun();
  }
  auto endLogs = [&] {
    for (auto& r : runs) {
      const std::string failure = EndRunLog(*r);
      if (!failure.empty()) std::fprintf(stderr, "stbflash: %s\n", failure.c_str());
    }
  };

  // One log per run; two ports whose names give the same file (links of
  // the same name in two folders) would write over each other.
  std::vector<std::string> logPaths;
  for (const PortChoice& port : ports)
    logPaths.push_back(several && !options.logFile.empty() ? PortLogPath(options.logFile, port.path) : options.logFile);
  for (std::size_t i = 0; i < ports.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (!logPaths[i].empty() && logPaths[i] == logPaths[j]) {
        const std::string why = "ports '" + ports[j].text + "' and '" + ports[i].text + "' would share the log file " +
                                logPaths[i] + "; name them by paths of different file names";
        std::fprintf(stderr, "stbflash: %s\n", why.c_str());
        return EarlyFailure(options, ports, why);
      }

  for (std::size_t i = 0; i < runs.size(); ++i) {
    PortRun* r = runs[i].get();
    std::string error;
    const bool logged = InRun(*r, [&] {
      if (!logPaths[i].empty()) {
        if (!OpenRunLog(logPaths[i], &error)) return false;
        ProtocolState().ProtocolLog = RunLogProtocol;
      }
      // The device is fixed here, once: every open of the run uses this path.
      ApplySettings(options, r->port.number, r->port.path);
      Shared().m_bCompress = options.noCompress ? 0 : 1;
      RunLog("stbflash %s: port %s (number %d, device %s), %d bit/s, parity %s, project folder %s, file %s%s%s",
             CommandName(options.command), r->port.text.c_str(), r->port.number, r->port.path.c_str(), options.baudRate,
             ParityWord(options.parity).c_str(), ProjectDirectory().c_str(), options.file.c_str(),
             options.includeBoot ? ", boot loader included" : "", options.noCompress ? ", no compression" : "");
      return true;
    });
    if (!logged) {
      std::fprintf(stderr, "stbflash: %s\n", error.c_str());
      endLogs();
      return EarlyFailure(options, ports, error);
    }
  }

  // What the Configure page checks on Next before a run starts; once for
  // all the boxes.
  if (upgrade) {
    std::uint32_t bootSize = 0;
    const bool good = FindBootChunk(options.file, &bootSize) == 1;
    for (auto& r : runs)
      InRun(*r, [&] {
        if (!good) {
          RunLog("firmware check: %s refused", options.file.c_str());
          return;
        }
        Shared().m_nBootChunkSize = static_cast<int>(bootSize);
        RunLog("firmware check: boot-loader chunk of %u bytes", bootSize);
      });
    if (!good) {
      std::fprintf(stderr, "Wrong file!\n");
      const std::string tooLarge = TooLargeReason(options.file);
      if (!tooLarge.empty()) std::fprintf(stderr, "stbflash: %s: %s\n", options.file.c_str(), tooLarge.c_str());
      endLogs();
      return EarlyFailure(options, ports, "Wrong file!");
    }
    // Read and compressed once for all the boxes, from now on, while they
    // come up.
    std::shared_ptr<const PreparedFirmware> firmware =
        InRun(*runs.front(), [] { return std::make_shared<const PreparedFirmware>(FirmwareSourceOf(Shared())); });
    for (auto& r : runs) r->run->UseFirmware(firmware);
  }

  // With --json, stdout carries only the events; the texts go to stderr.
  std::FILE* textOut = options.json ? stderr : stdout;
  // A line per port is kept at the bottom of the terminal only while the
  // block fits on the screen with a line to spare for the question; more
  // ports than that write their lines as they come, as into a file.
  const int rows = TerminalRows();
  const bool onTerminal =
      isatty(STDERR_FILENO) == 1 && (!several || rows == 0 || static_cast<int>(runs.size()) + 2 <= rows);
  if (several) {
    std::vector<std::string> names;
    for (auto& r : runs) names.push_back(r->port.path);
    const bool outLive = onTerminal && (textOut == stderr || isatty(STDOUT_FILENO) == 1);
    console = std::make_unique<PortConsole>(PortConsole::Config{textOut, stderr, onTerminal, outLive, TerminalWidth()},
                                            names);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    PortRun& r = *runs[i];
    TerminalReporter::Config config;
    config.operation = options.command == Command::kDump ? 1 : 0;
    config.out = textOut;
    config.progressBar = onTerminal;
    config.width = TerminalWidth();
    config.jobBytes = [](TerminalReporter::Job job) -> std::int64_t {
      // The download and the burn both move the image as read from the file;
      // the dump's length is known only to the box.
      if (job == TerminalReporter::Job::kDump) return -1;
      return static_cast<std::uint32_t>(Session().m_nDownloadLength);
    };
    config.console = console.get();
    config.row = static_cast<int>(i);
    r.reporter = std::make_unique<TerminalReporter>(config);
    if (options.json) r.json = std::make_unique<JsonEvents>(*r.reporter, stdout, r.port.path);
    InRun(r, [&] { SetRunObserver(options.json ? static_cast<RunObserver*>(r.json.get()) : r.reporter.get()); });
  }

  // The front end's own lines: through the console when there are several
  // runs, else through the run's reporter.
  auto tell = [&](std::string_view text) {
    if (console)
      console->Message(stderr, text);
    else
      runs.front()->reporter->PrintErr(text);
  };

  // The cancelling signals reach this loop through a descriptor; the caller
  // has blocked them.
  const sigset_t cancelSignals = CancelSignals();
  const int signalFd = signalfd(-1, &cancelSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  // Entering the Transfer page: the event, the flags, the connect thread.
  for (auto& r : runs) {
    r->started = Now();
    InRun(*r, [] { RunLog("connect thread started"); });
    r->run->Start();
  }

  bool prompting = false;
  AnswerReader answer;

  auto decline = [&](PortRun& r, const char* why) {
    // As Back on the Transfer page after a download: the worker wakes, finds
    // the flag and burns nothing. The download clears the flag before it
    // asks for the go-ahead (the question that TakeBurnRequest reports),
    // and the worker reads it only once the event has woken it, so the flag
    // set here is the one it finds.
    InRun(r, [&] { RunLog("burn declined (%s)", why); });
    r.declined = true;
    r.phase = Phase::kRunning;
    r.run->Decline();
    r.reporter->PrintErr(kBackCancelText);
  };
  auto startBurn = [&](PortRun& r) {
    // As entering the Burn page.
    InRun(r, [] { RunLog("burn confirmed"); });
    r.phase = Phase::kBurning;
    r.reporter->PrintOut(kBurnWarningText);
    r.run->GoAhead();
  };
  auto forReady = [&](auto&& action) {
    for (auto& r : runs)
      if (r->phase == Phase::kReady) action(*r);
  };

  for (;;) {
    std::vector<pollfd> fds;
    for (auto& r : runs) fds.push_back({r->reporter->WakeFd(), POLLIN, 0});
    const std::size_t signalIndex = fds.size();
    fds.push_back({signalFd, POLLIN, 0});
    fds.push_back({prompting ? STDIN_FILENO : -1, POLLIN, 0});
    poll(fds.data(), fds.size(), kLoopPollMs);
    for (auto& r : runs) r->reporter->DrainWake();

    for (auto& r : runs) {
      if (r->phase != Phase::kRunning || !r->reporter->TakeBurnRequest()) continue;
      if (r->cancelRequested)
        decline(*r, "cancel was requested during the download");
      else if (options.yes)
        startBurn(*r);  // nobody to ask: no reason to wait for the other boxes
      else
        r->phase = Phase::kReady;
    }

    // The burn question, once for all: when every run still going has its
    // download in the box. A run that failed on the way holds nobody up.
    if (!prompting) {
      const bool anyReady = std::any_of(runs.begin(), runs.end(), [](auto& r) { return r->phase == Phase::kReady; });
      const bool anyBusy = std::any_of(runs.begin(), runs.end(),
                                       [](auto& r) { return r->phase == Phase::kRunning && r->run->ThreadsRunning(); });
      if (anyReady && !anyBusy) {
        prompting = true;
        if (console) {
          std::vector<std::string> ready;
          forReady([&](PortRun& r) { ready.push_back(r.port.path); });
          console->Message(stderr, "Downloaded to " + Joined(ready) + ".");
          console->Prompt(kBurnPrompt);
        } else {
          runs.front()->reporter->Prompt(kBurnPrompt);
        }
      }
    }

    if (signalFd >= 0 && (fds[signalIndex].revents & POLLIN)) {
      signalfd_siginfo info[4];
      ssize_t n = read(signalFd, info, sizeof info);
      int count = n > 0 ? static_cast<int>(n / static_cast<ssize_t>(sizeof info[0])) : 0;
      for (int i = 0; i < count; ++i) {
        for (auto& r : runs)
          if (r->Going())
            InRun(*r, [&] {
              RunLog("%s in phase %d", sigabbrev_np(static_cast<int>(info[i].ssi_signo)), static_cast<int>(r->phase));
            });
        if (prompting) {
          prompting = false;
          tell("");
          forReady([&](PortRun& r) { decline(r, "interrupted at the question"); });
          continue;
        }
        bool burning = false, cancelled = false, already = false;
        for (auto& r : runs) {
          if (!r->Going()) continue;
          if (r->phase == Phase::kBurning) {
            burning = true;
          } else if (r->phase == Phase::kReady) {
            // Its download is in, the others' not yet: nothing burned, nothing
            // to wait for.
            decline(*r, "interrupted while other boxes downloaded");
          } else if (!r->cancelRequested) {
            // The wizard's Cancel: a request that the running step notices at
            // its next poll and reports in its own words.
            r->cancelRequested = true;
            r->run->Cancel();
            cancelled = true;
          } else {
            already = true;
          }
        }
        if (burning)
          tell(
              "The burn cannot be interrupted: stopping now would leave the flash half written. "
              "Wait for it to finish.");
        if (cancelled)
          tell("Cancelling: the running step stops at its next check ...");
        else if (already)
          tell("Cancel already requested; waiting for the running step to stop.");
      }
    }

    if (prompting && (fds.back().revents & (POLLIN | POLLHUP | POLLERR))) {
      bool yes = false;
      if (answer.Feed(&yes)) {
        prompting = false;
        // A terminal has echoed the answer and its line end; from a pipe or a
        // file, show what was taken.
        if (!isatty(STDIN_FILENO)) tell(yes ? "yes" : "no");
        if (yes)
          forReady(startBurn);
        else
          forReady([&](PortRun& r) { decline(r, "answered no"); });
      }
    }

    for (auto& r : runs) {
      // The worker clears the flag when it starts, and the last steps of the
      // connect sequence do not look at it: a request made there would be
      // lost. Keep it standing until a step has answered it.
      if (r->cancelRequested && r->phase == Phase::kRunning && r->run->ThreadsRunning() &&
          r->reporter->Outcome().failure.empty())
        InRun(*r, [] {
          if (GetCancelFlag() == 0) SetCancelFlag(1);
        });
      const std::string logFailure = InRun(*r, [] { return TakeRunLogFailure(); });
      if (!logFailure.empty()) r->reporter->PrintErr("stbflash: " + logFailure);
      if (r->Going() && !r->run->ThreadsRunning()) r->ended = Now();
    }
    if (std::none_of(runs.begin(), runs.end(), [](auto& r) { return r->Going(); })) break;
  }
  if (signalFd >= 0) close(signalFd);

  std::vector<PortResult> results;
  for (auto& r : runs) {
    InRun(*r, [] { SetRunObserver(nullptr); });
    const RunOutcome outcome = r->reporter->Outcome();
    PortResult result{r->port.path, false, {}, r->ended - r->started, outcome.transfer};
    std::string failure = !outcome.failure.empty() ? outcome.failure : outcome.errorBox;
    if (!outcome.failure.empty()) {
      // Already on stderr as it was reported.
    } else if (outcome.success && outcome.errorBox.empty()) {
      result.ok = true;
      if (!upgrade) {
        struct stat info {};
        if (stat(options.file.c_str(), &info) == 0)
          r->reporter->PrintOut(options.file + ": " + std::to_string(info.st_size) + " bytes");
      }
    } else if (r->declined || !outcome.errorBox.empty()) {
      // Said already: the answer, or the message box.
    } else {
      char text[260] = "";
      ResultCode code = r->run->ConnectExit();
      if (code == 0 || !LookupResultText(code, text))
        std::snprintf(text, sizeof text, "The run ended without a result.");
      std::string line(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      r->reporter->PrintErr(line);
      failure = line;
    }
    if (!result.ok) result.failure = failure.empty() && r->declined ? std::string(kBackCancelText) : failure;
    InRun(*r, [&] { RunLog("run ended: exit status %d", result.ok ? kExitSuccess : kExitFailure); });
    const std::string logFailure = EndRunLog(*r);
    if (!logFailure.empty()) r->reporter->PrintErr("stbflash: " + logFailure);
    results.push_back(std::move(result));
  }

  const bool allOk = std::all_of(results.begin(), results.end(), [](const PortResult& r) { return r.ok; });
  const int status = allOk ? kExitSuccess : kExitFailure;
  if (console) {
    console->End();
    std::string table = FormatResultTable(results);
    table.pop_back();  // the console ends the line
    console->Message(textOut, "\n" + table);
  }
  if (options.json) WriteJsonResult(stdout, status, results);
  return status;
}
