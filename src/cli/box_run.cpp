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

namespace stbflash {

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
void ApplySettings(SharedState& state, const CliOptions& options, int portNumber, const std::string& portPath) {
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
  // Its --log file; the run's threads write to it until they end.
  RunLogFile log;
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

// Closes the run's log, and returns what went wrong with it and was not
// said yet.
std::string EndRunLog(PortRun& run) {
  run.run->SetProtocolLog(nullptr);
  const std::string untold = run.log.TakeFailure();
  const std::string last = run.log.Close();
  return untold.empty() ? last : untold;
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

namespace {

// One command for one or more boxes, in the order it runs: the checks made
// before any box is touched, the runs' logs and reporting, then the loop that
// follows the runs (the burn question, the cancelling signals), and the
// results.
class BoxCommand {
 public:
  explicit BoxCommand(const CliOptions& options)
      : m_options(options),
        m_upgrade(options.command == Command::kUpgrade),
        m_several(options.ports.size() > 1),
        m_ports(ResolvePorts(options.ports)),
        // With --json, stdout carries only the events; the texts go to stderr.
        m_textOut(options.json ? stderr : stdout) {}
  ~BoxCommand() {
    if (m_signalFd >= 0) close(m_signalFd);
  }
  BoxCommand(const BoxCommand&) = delete;
  BoxCommand& operator=(const BoxCommand&) = delete;

  int Run() {
    std::string why = RefuseSharedDevices();
    if (why.empty()) {
      MakeRuns();
      why = RefuseSharedLogs();
    }
    if (why.empty()) why = OpenLogsAndApplySettings();
    if (why.empty() && m_upgrade) why = CheckAndPrepareFirmware();
    if (!why.empty()) return EarlyFailure(m_options, m_ports, why);
    SetUpReporting();
    StartRuns();
    FollowRuns();
    return Finish();
  }

 private:
  // --- before any box is touched -------------------------------------------

  std::string Refuse(const std::string& why) {
    std::fprintf(stderr, "stbflash: %s\n", why.c_str());
    return why;
  }

  std::string RefuseSharedDevices() {
    for (std::size_t i = 0; i < m_ports.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (m_ports[i].path == m_ports[j].path)
          return Refuse("ports '" + m_ports[j].text + "' and '" + m_ports[i].text + "' are the same device " +
                        m_ports[i].path);
    return {};
  }

  void MakeRuns() {
    for (const PortChoice& port : m_ports) {
      m_runs.push_back(std::make_unique<PortRun>());
      m_runs.back()->port = port;
      m_runs.back()->run = MakeRun();
    }
  }

  // One log per run; two ports whose names give the same file (links of
  // the same name in two folders) would write over each other.
  std::string RefuseSharedLogs() {
    for (const PortChoice& port : m_ports)
      m_logPaths.push_back(m_several && !m_options.logFile.empty() ? PortLogPath(m_options.logFile, port.path)
                                                                   : m_options.logFile);
    for (std::size_t i = 0; i < m_ports.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (!m_logPaths[i].empty() && m_logPaths[i] == m_logPaths[j])
          return Refuse("ports '" + m_ports[j].text + "' and '" + m_ports[i].text + "' would share the log file " +
                        m_logPaths[i] + "; name them by paths of different file names");
    return {};
  }

  void EndLogs() {
    for (auto& r : m_runs) {
      const std::string failure = EndRunLog(*r);
      if (!failure.empty()) std::fprintf(stderr, "stbflash: %s\n", failure.c_str());
    }
  }

  std::string OpenLogsAndApplySettings() {
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
      PortRun& r = *m_runs[i];
      std::string error;
      const bool logged = [&] {
        if (!m_logPaths[i].empty()) {
          if (!r.log.Open(m_logPaths[i], &error)) return false;
          r.run->SetProtocolLog([log = &r.log](int level, std::string_view line) { log->Protocol(level, line); });
        }
        // The device is fixed here, once: every open of the run uses this path.
        SharedState& settings = r.run->Settings();
        ApplySettings(settings, m_options, r.port.number, r.port.path);
        settings.m_bCompress = m_options.noCompress ? 0 : 1;
        r.log.Line("stbflash %s: port %s (number %d, device %s), %d bit/s, parity %s, project folder %s, file %s%s%s",
                   CommandName(m_options.command), r.port.text.c_str(), r.port.number, r.port.path.c_str(),
                   m_options.baudRate, ParityWord(m_options.parity).c_str(),
                   ProjectDirectory(settings.m_strProjectDir).c_str(), m_options.file.c_str(),
                   m_options.includeBoot ? ", boot loader included" : "",
                   m_options.noCompress ? ", no compression" : "");
        return true;
      }();
      if (!logged) {
        std::fprintf(stderr, "stbflash: %s\n", error.c_str());
        EndLogs();
        return error;
      }
    }
    return {};
  }

  // What the Configure page checks on Next before a run starts; once for
  // all the boxes. The firmware is then read and compressed once for all of
  // them, from now on, while they come up.
  std::string CheckAndPrepareFirmware() {
    std::uint32_t bootSize = 0;
    const bool good = FindBootChunk(m_options.file, &bootSize) == 1;
    for (auto& r : m_runs) {
      if (!good) {
        r->log.Line("firmware check: %s refused", m_options.file.c_str());
        continue;
      }
      r->run->Settings().m_nBootChunkSize = static_cast<int>(bootSize);
      r->log.Line("firmware check: boot-loader chunk of %u bytes", bootSize);
    }
    if (!good) {
      std::fprintf(stderr, "Wrong file!\n");
      const std::string tooLarge = TooLargeReason(m_options.file);
      if (!tooLarge.empty()) std::fprintf(stderr, "stbflash: %s: %s\n", m_options.file.c_str(), tooLarge.c_str());
      EndLogs();
      return "Wrong file!";
    }
    auto firmware = std::make_shared<const PreparedFirmware>(FirmwareSourceOf(m_runs.front()->run->Settings()));
    for (auto& r : m_runs) r->run->UseFirmware(firmware);
    return {};
  }

  // --- the runs' reporting and start ----------------------------------------

  void SetUpReporting() {
    // A line per port is kept at the bottom of the terminal only while the
    // block fits on the screen with a line to spare for the question; more
    // ports than that write their lines as they come, as into a file.
    const int rows = TerminalRows();
    const bool onTerminal =
        isatty(STDERR_FILENO) == 1 && (!m_several || rows == 0 || static_cast<int>(m_runs.size()) + 2 <= rows);
    if (m_several) {
      std::vector<std::string> names;
      for (auto& r : m_runs) names.push_back(r->port.path);
      const bool outLive = onTerminal && (m_textOut == stderr || isatty(STDOUT_FILENO) == 1);
      m_console = std::make_unique<PortConsole>(
          PortConsole::Config{m_textOut, stderr, onTerminal, outLive, TerminalWidth()}, names);
    }
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
      PortRun& r = *m_runs[i];
      TerminalReporter::Config config;
      config.operation = m_options.command == Command::kDump ? 1 : 0;
      config.out = m_textOut;
      config.progressBar = onTerminal;
      config.width = TerminalWidth();
      config.jobBytes = [&session = r.run->SharedSession()](TerminalReporter::Job job) -> std::int64_t {
        // The download and the burn both move the image as read from the
        // file; a dump's length (the verify's read-back too) is known only
        // to the box.
        if (job == TerminalReporter::Job::kDump || job == TerminalReporter::Job::kVerify) return -1;
        return static_cast<std::uint32_t>(session.m_nDownloadLength);
      };
      config.console = m_console.get();
      config.row = static_cast<int>(i);
      config.log = &r.log;
      r.reporter = std::make_unique<TerminalReporter>(config);
      if (m_options.json) r.json = std::make_unique<JsonEvents>(*r.reporter, stdout, r.port.path);
      r.run->SetObserver(m_options.json ? static_cast<RunObserver*>(r.json.get()) : r.reporter.get());
    }
  }

  void StartRuns() {
    // The cancelling signals reach the loop through a descriptor; the caller
    // has blocked them.
    const sigset_t cancelSignals = CancelSignals();
    m_signalFd = signalfd(-1, &cancelSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    // Entering the Transfer page: the event, the flags, the run's thread.
    for (auto& r : m_runs) {
      r->started = Now();
      r->log.Line("connect thread started");
      r->run->Start();
    }
  }

  // The front end's own lines: through the console when there are several
  // runs, else through the run's reporter.
  void Tell(std::string_view text) {
    if (m_console)
      m_console->Message(stderr, text);
    else
      m_runs.front()->reporter->PrintErr(text);
  }

  template <typename Action>
  void ForReady(Action&& action) {
    for (auto& r : m_runs)
      if (r->phase == Phase::kReady) action(*r);
  }

  // --- the burn question ------------------------------------------------------

  void Decline(PortRun& r, const char* why) {
    // As Back on the Transfer page after a download: the worker wakes, finds
    // the flag and burns nothing. The download clears the flag before it
    // asks for the go-ahead (the question that TakeBurnRequest reports),
    // and the worker reads it only once the event has woken it, so the flag
    // set here is the one it finds.
    r.log.Line("burn declined (%s)", why);
    r.declined = true;
    r.phase = Phase::kRunning;
    r.run->Decline();
    r.reporter->PrintErr(kBackCancelText);
  }

  void StartBurn(PortRun& r) {
    // As entering the Burn page.
    r.log.Line("burn confirmed");
    r.phase = Phase::kBurning;
    r.reporter->PrintOut(kBurnWarningText);
    r.run->GoAhead();
  }

  void TakeBurnRequests() {
    for (auto& r : m_runs) {
      if (r->phase != Phase::kRunning || !r->reporter->TakeBurnRequest()) continue;
      if (r->cancelRequested)
        Decline(*r, "cancel was requested during the download");
      else if (m_options.yes)
        StartBurn(*r);  // nobody to ask: no reason to wait for the other boxes
      else
        r->phase = Phase::kReady;
    }
  }

  // The burn question, once for all: when every run still going has its
  // download in the box. A run that failed on the way holds nobody up.
  void AskWhenAllAreReady() {
    if (m_prompting) return;
    const bool anyReady = std::any_of(m_runs.begin(), m_runs.end(), [](auto& r) { return r->phase == Phase::kReady; });
    const bool anyBusy = std::any_of(m_runs.begin(), m_runs.end(),
                                     [](auto& r) { return r->phase == Phase::kRunning && r->run->ThreadsRunning(); });
    if (!anyReady || anyBusy) return;
    m_prompting = true;
    if (m_console) {
      std::vector<std::string> ready;
      ForReady([&](PortRun& r) { ready.push_back(r.port.path); });
      m_console->Message(stderr, "Downloaded to " + Joined(ready) + ".");
      m_console->Prompt(kBurnPrompt);
    } else {
      m_runs.front()->reporter->Prompt(kBurnPrompt);
    }
  }

  void TakeAnswer() {
    bool yes = false;
    if (!m_answer.Feed(&yes)) return;
    m_prompting = false;
    // A terminal has echoed the answer and its line end; from a pipe or a
    // file, show what was taken.
    if (!isatty(STDIN_FILENO)) Tell(yes ? "yes" : "no");
    if (yes)
      ForReady([&](PortRun& r) { StartBurn(r); });
    else
      ForReady([&](PortRun& r) { Decline(r, "answered no"); });
  }

  // --- cancelling -------------------------------------------------------------

  void TakeSignals() {
    signalfd_siginfo info[4];
    const ssize_t n = read(m_signalFd, info, sizeof info);
    const int count = n > 0 ? static_cast<int>(n / static_cast<ssize_t>(sizeof info[0])) : 0;
    for (int i = 0; i < count; ++i) {
      for (auto& r : m_runs)
        if (r->Going())
          r->log.Line("%s in phase %d", sigabbrev_np(static_cast<int>(info[i].ssi_signo)), static_cast<int>(r->phase));
      OnCancelSignal();
    }
  }

  void OnCancelSignal() {
    if (m_prompting) {
      m_prompting = false;
      Tell("");
      ForReady([&](PortRun& r) { Decline(r, "interrupted at the question"); });
      return;
    }
    bool burning = false, cancelled = false, already = false;
    for (auto& r : m_runs) {
      if (!r->Going()) continue;
      if (r->phase == Phase::kBurning) {
        burning = true;
      } else if (r->phase == Phase::kReady) {
        // Its download is in, the others' not yet: nothing burned, nothing
        // to wait for.
        Decline(*r, "interrupted while other boxes downloaded");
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
      Tell(
          "The burn cannot be interrupted: stopping now would leave the flash half written. "
          "Wait for it to finish.");
    if (cancelled)
      Tell("Cancelling: the running step stops at its next check ...");
    else if (already)
      Tell("Cancel already requested; waiting for the running step to stop.");
  }

  // The worker clears the cancel flag when it starts, and the last steps of
  // the connect sequence do not look at it: a request made there would be
  // lost. Keep it standing until a step has answered it.
  void KeepCancelRequests() {
    for (auto& r : m_runs) {
      if (r->cancelRequested && r->phase == Phase::kRunning && r->run->ThreadsRunning() &&
          r->reporter->Outcome().failure.empty() && r->run->SharedSession().GetCancelFlag() == 0)
        r->run->SharedSession().SetCancelFlag(1);
      const std::string logFailure = r->log.TakeFailure();
      if (!logFailure.empty()) r->reporter->PrintErr("stbflash: " + logFailure);
      if (r->Going() && !r->run->ThreadsRunning()) r->ended = Now();
    }
  }

  // --- the loop ---------------------------------------------------------------

  void FollowRuns() {
    for (;;) {
      std::vector<pollfd> fds;
      for (auto& r : m_runs) fds.push_back({r->reporter->WakeFd(), POLLIN, 0});
      const std::size_t signalIndex = fds.size();
      fds.push_back({m_signalFd, POLLIN, 0});
      fds.push_back({m_prompting ? STDIN_FILENO : -1, POLLIN, 0});
      poll(fds.data(), fds.size(), kLoopPollMs);
      for (auto& r : m_runs) r->reporter->DrainWake();

      TakeBurnRequests();
      AskWhenAllAreReady();
      if (m_signalFd >= 0 && (fds[signalIndex].revents & POLLIN)) TakeSignals();
      if (m_prompting && (fds.back().revents & (POLLIN | POLLHUP | POLLERR))) TakeAnswer();
      KeepCancelRequests();
      if (std::none_of(m_runs.begin(), m_runs.end(), [](auto& r) { return r->Going(); })) break;
    }
  }

  // --- the results ------------------------------------------------------------

  PortResult ResultOf(PortRun& r) {
    const RunOutcome outcome = r.reporter->Outcome();
    PortResult result{r.port.path, false, {}, r.ended - r.started, outcome.transfer};
    std::string failure = !outcome.failure.empty() ? outcome.failure : outcome.errorBox;
    if (!outcome.failure.empty()) {
      // Already on stderr as it was reported.
    } else if (outcome.success && outcome.errorBox.empty()) {
      result.ok = true;
      if (!m_upgrade) {
        struct stat info {};
        if (stat(m_options.file.c_str(), &info) == 0)
          r.reporter->PrintOut(m_options.file + ": " + std::to_string(info.st_size) + " bytes");
      }
    } else if (r.declined || !outcome.errorBox.empty()) {
      // Said already: the answer, or the message box.
    } else {
      const ResultCode code = r.run->ConnectExit();
      std::string line = code == 0 ? std::string() : ResultText(code);
      if (line.empty()) line = "The run ended without a result.";
      r.reporter->PrintErr(line);
      failure = line;
    }
    if (!result.ok) result.failure = failure.empty() && r.declined ? std::string(kBackCancelText) : failure;
    r.log.Line("run ended: exit status %d", result.ok ? kExitSuccess : kExitFailure);
    const std::string logFailure = EndRunLog(r);
    if (!logFailure.empty()) r.reporter->PrintErr("stbflash: " + logFailure);
    return result;
  }

  int Finish() {
    std::vector<PortResult> results;
    for (auto& r : m_runs) results.push_back(ResultOf(*r));
    const bool allOk = std::all_of(results.begin(), results.end(), [](const PortResult& r) { return r.ok; });
    const int status = allOk ? kExitSuccess : kExitFailure;
    if (m_console) {
      m_console->End();
      std::string table = FormatResultTable(results);
      table.pop_back();  // the console ends the line
      m_console->Message(m_textOut, "\n" + table);
    }
    if (m_options.json) WriteJsonResult(stdout, status, results);
    return status;
  }

  const CliOptions& m_options;
  const bool m_upgrade;
  const bool m_several;
  const std::vector<PortChoice> m_ports;
  std::FILE* const m_textOut;
  std::vector<std::string> m_logPaths;
  // Several runs share the terminal through the console; it outlives them.
  std::unique_ptr<PortConsole> m_console;
  // The command's runs: the main thread works on one of them at a time
  // (InRun), their threads on their own.
  std::vector<std::unique_ptr<PortRun>> m_runs;
  int m_signalFd = -1;
  bool m_prompting = false;
  AnswerReader m_answer;
};

}  // namespace

int RunBoxCommand(const CliOptions& options) { return BoxCommand(options).Run(); }

}  // namespace stbflash
