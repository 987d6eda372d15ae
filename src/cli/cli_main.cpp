#include "cli/cli_main.h"

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli/box_run.h"
#include "cli/cli_options.h"
#include "cli/firmware_summary.h"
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

}  // namespace

int CliMain(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseResult parsed = ParseCommandLine(args);
  if (!parsed.ok) {
    std::string command = CommandName(parsed.options.command);
    std::fprintf(stderr, "stbflash: %s\nTry 'stbflash %s%s--help'.\n", parsed.error.c_str(), command.c_str(),
                 command.empty() ? "" : " ");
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
