// The operation worker: serial test, then upgrade (address, download, wait
// for the burn event, burn, reboot) or data dump. It follows the connect
// sequence on the run's thread, or runs alone (BoxRun::StartWorker).
#pragma once

namespace stbflash {

class BoxRun;
// The thread body.
void OperationThreadProc(BoxRun& run);

}  // namespace stbflash
