// Building the port table: which device each port number opens.
#pragma once

#include <string>
#include <vector>

namespace stbflash {

// The table from the named paths (most recently named first) and the devices
// present: named paths first, then the present ones in a stable order
// (USB adapters, then ACM modems, then on-board UARTs, each by number, so
// ttyS2 comes before ttyS10), without duplicates and at most kMaxPorts long.
std::vector<std::string> BuildPortTable(const std::vector<std::string>& named, const std::vector<std::string>& present);

// Serial devices present on this machine, in no particular order (platform
// backend).
std::vector<std::string> PresentSerialDevices();

// What the system says of a serial device, for a port list: a USB adapter's
// maker and product as sysfs gives them ("FTDI FT232R USB UART"), else the
// name udev gives it under /dev/serial/by-id, else empty. `root` is put in
// front of every system path looked at ("" for the machine itself; tests
// pass a folder holding a fake dev/ and sys/ tree).
std::string PortDescription(const std::string& device, const std::string& root = std::string());

}  // namespace stbflash
