// The connect thread: synchronise with the boot loader, set up SDRAM, load
// the project into the box, start it, then hand over to the worker, which
// goes on on the same thread.
#pragma once

#include "base/result_codes.h"

namespace stbflash {

// The thread body; returns the connect sequence's exit code (0 once it
// handed the line to the worker, after the worker has ended).
class BoxRun;
ResultCode ConnectThreadProc(BoxRun& run);

}  // namespace stbflash
