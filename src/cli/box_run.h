// An upgrade or a data dump on the terminal: the wizard's run, with the
// terminal in place of the Transfer and Burn pages.
#pragma once

#include <signal.h>

#include "cli/cli_options.h"

namespace stbflash {

// The signals that cancel a run as the wizard's Cancel does: SIGINT (Ctrl-C),
// SIGTERM (kill, a shutdown) and SIGHUP (the terminal closed).
sigset_t CancelSignals();

// Returns the exit status. CancelSignals() must be blocked in the calling
// thread before the call (CliMain does so before any thread starts), so that
// every run thread inherits the blocked mask and they reach only the main
// loop.
int RunBoxCommand(const CliOptions& options);

// Text of the burn question that replaces the page's warning and Next button.
inline constexpr const char kBurnPrompt[] =
    "Start burning? Old data will be lost and the burn cannot be interrupted. [y/N] ";

}  // namespace stbflash
