// The second half of an upgrade: have the box burn what the download left in
// its memory, following its progress on the Burn page. Not cancellable.
#pragma once

// Shows the outcome on the Burn page (success or failure text and the
// wizard buttons); the worker reboots the box after it in either case.
void BurnFlash();
