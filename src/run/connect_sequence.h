// The connect thread: synchronise with the boot loader, set up SDRAM, load
// the project into the box, start it, then hand over to the worker.
#pragma once

#include "base/result_codes.h"

// The thread body; returns its exit code (0 once the worker is started).
ResultCode ConnectThreadProc();
// Starts ConnectThreadProc as a run thread (see base/run_threads.h).
void StartConnectThread();
