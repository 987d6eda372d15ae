// The operation worker: serial test, then upgrade (address, download, wait
// for the burn event, burn, reboot) or data dump. It follows the connect
// sequence on the run's thread; a test may start it alone.
#pragma once

// The thread body.
void OperationThreadProc();
// Starts OperationThreadProc as a run thread (see run_threads.h).
void StartOperationThread();
