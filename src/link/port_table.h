// Building the port table: which device each port number opens.
#pragma once

#include <string>
#include <vector>

// The table from the named paths (most recently named first) and the devices
// present: named paths first, then the present ones in a stable order
// (USB adapters, then ACM modems, then on-board UARTs, each by number, so
// ttyS2 comes before ttyS10), without duplicates and at most kMaxPorts long.
std::vector<std::string> BuildPortTable(const std::vector<std::string>& named, const std::vector<std::string>& present);

// Serial devices present on this machine, in no particular order (platform
// backend).
std::vector<std::string> PresentSerialDevices();
