// The stbflash program: parses the command line and runs a command.
#pragma once

namespace stbflash {

// Exit status of the program.
enum ExitStatus : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

int CliMain(int argc, char** argv);

}  // namespace stbflash
