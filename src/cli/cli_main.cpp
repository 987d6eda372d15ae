#include "cli/cli_main.h"

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli/box_run.h"
#include "cli/cli_options.h"
#include "cli/firmware_summary.h"
#include "cli/json_events.h"
#include "link/serial_port.h"

namespace stbflash {

namespace {

int RunPortsCommand() {
  std::vector<std::string> table = PortTable();
  if (table.empty()) {
    std::fprintf(stderr, "No serial ports found.\n");
    return kExitSuccess;
  }
  for (std::size_t i = 0; i < table.size(); ++i) std::printf("%2zu  %s\n", i + 1, table[i].c_str());
  return kExitSuccess;
}

// --json among the options, even of a command line that does not parse, so
// that a script reading the events still gets its result line.
bool AsksForJson(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

}  // namespace

int CliMain(int argc, char** argv) {
  // A reader that goes away (a pipe into `head`, a closed terminal) must not
  // end a run, least of all a burn: writes to it then fail quietly, and the
  // run goes to its end, which its exit status tells.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseResult parsed = ParseCommandLine(args);
  if (!parsed.ok) {
    std::string command = CommandName(parsed.options.command);
    std::fprintf(stderr, "stbflash: %s\nTry 'stbflash %s%s--help'.\n", parsed.error.c_str(), command.c_str(),
                 command.empty() ? "" : " ");
    if (AsksForJson(args)) WriteJsonFailure(stdout, kExitUsage, parsed.error);
    return kExitUsage;
  }
  const CliOptions& options = parsed.options;
  if (options.version) {
    std::printf("stbflash " STBFLASH_VERSION "\n");
    return kExitSuccess;
  }
  if (options.help) {
    std::fputs(HelpText(options.command).c_str(), stdout);
    return kExitSuccess;
  }

  switch (options.command) {
    case Command::kPorts:
      return RunPortsCommand();
    case Command::kCheck:
      return RunCheckCommand(options.file);
    case Command::kUpgrade:
    case Command::kDump: {
      // Blocked before any thread exists, so every run thread inherits the
      // mask and the signals are seen only by the main loop.
      const sigset_t cancel = CancelSignals();
      pthread_sigmask(SIG_BLOCK, &cancel, nullptr);
      // A file size limit makes a write fail (EFBIG) as a full disk does,
      // which the dump file and the log report, instead of ending the
      // process with the dump's temporary file left behind.
      signal(SIGXFSZ, SIG_IGN);
      return RunBoxCommand(options);
    }
    case Command::kNone:
      break;
  }
  return kExitUsage;
}

}  // namespace stbflash
