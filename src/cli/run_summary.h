// What a finished run says of itself: the summary line of a data phase, as
// serial flashers print it, and the table that ends a command on several
// ports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/run_observer.h"

namespace stbflash {

// The image's bits over the transfer's seconds, in kbit/s (1000 bit/s): for
// a compressed download more than the line carries. 0 when no time passed.
double EffectiveKbits(const TransferFigures& figures);

// "Wrote 8323072 bytes (2283418 compressed) at 0x00010000 in 232.4 seconds
// (effective 286.5 kbit/s)." after a download; "Wrote N bytes at 0x... in S
// seconds (R kbit/s)." when the image went uncompressed; "Read 8388608 bytes
// in 847.1 seconds (79.2 kbit/s)." after a dump.
std::string FormatTransferSummary(const TransferFigures& figures);

// One row of the result table.
struct PortResult {
  std::string port;                         // the device path
  bool ok = false;                          // the box was upgraded (or dumped)
  std::string failure;                      // the run's failure text; empty when ok
  double seconds = 0;                       // wall time of the run
  std::optional<TransferFigures> transfer;  // the data phase's figures, when it finished
};

// The table after a command on several ports: port, result ("OK" or the
// failure text's first line), time and effective rate, one line each with a
// heading.
std::string FormatResultTable(const std::vector<PortResult>& results);

}  // namespace stbflash
