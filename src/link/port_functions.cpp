// The port table and the port functions
// that turn the port's results into result codes. Nothing here depends on
// the platform.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include "base/result_codes.h"
#include "link/port_table.h"
#include "link/serial_port.h"

namespace stbflash {

namespace {

// g_namedMutex guards g_namedPorts, which SetPreferredPort, ClearPreferredPorts and PortTable may
// reach from different threads. PortTable copies the list under the lock and builds the table
// after releasing it, so the device scan never holds the mutex.
std::mutex g_namedMutex;
std::vector<std::string> g_namedPorts;  // most recently named first

// Orders device names as people number them: the kind of device first (USB
// adapters, ACM modems, on-board UARTs, anything else), then the number at
// the end of the name taken as a number, so ttyS2 comes before ttyS10.
struct DeviceKey {
  // 0 for ttyUSB, 1 for ttyACM, 2 for ttyS, 3 for any other stem; this is compared first.
  int kind;
  std::string stem;
  // Value of the trailing digits, taken from at most their first nine so it cannot overflow an
  // unsigned long.
  unsigned long number;
  // Tells a name with no trailing digits apart from one ending in 0, since both have number 0.
  bool hasNumber;
  std::string path;
};

// Worked example: for "/dev/ttyS10" the name is "ttyS10", the scan back stops before "10", so stem
// is "ttyS", kind is 2 and number is 10.
DeviceKey KeyOf(const std::string& path) {
  std::string_view name = path;
  std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  std::string_view stem = name.substr(0, digits);
  std::string_view number = name.substr(digits);
  int kind = stem == "ttyUSB" ? 0 : stem == "ttyACM" ? 1 : stem == "ttyS" ? 2 : 3;
  unsigned long value = 0;
  for (char c : number.substr(0, 9)) value = value * 10 + static_cast<unsigned long>(c - '0');
  return DeviceKey{kind, std::string(stem), value, !number.empty(), path};
}

// A strict ordering for std::sort. A bare stem comes before numbered names of that stem, and the
// full path breaks the remaining ties. For ttyS2 against ttyS10, kind and stem are equal and 2 <
// 10 decides.
bool Before(const DeviceKey& a, const DeviceKey& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.stem != b.stem) return a.stem < b.stem;
  if (a.hasNumber != b.hasNumber) return !a.hasNumber;
  if (a.number != b.number) return a.number < b.number;
  return a.path < b.path;
}

}  // namespace

// Named paths keep their given order, then the sorted present devices follow. add drops empty
// paths and repeats, so a named path that is also present keeps its named place. It stops at
// kMaxPorts, so many named paths can push present devices out of the table.
std::vector<std::string> BuildPortTable(const std::vector<std::string>& named,
                                        const std::vector<std::string>& present) {
  std::vector<std::string> table;
  auto add = [&table](const std::string& path) {
    if (table.size() < static_cast<std::size_t>(kMaxPorts) && !path.empty() &&
        std::find(table.begin(), table.end(), path) == table.end()) {
      table.push_back(path);
    }
  };
  for (const std::string& path : named) add(path);
  std::vector<DeviceKey> keys;
  keys.reserve(present.size());
  for (const std::string& path : present) keys.push_back(KeyOf(path));
  std::sort(keys.begin(), keys.end(), Before);
  for (const DeviceKey& key : keys) add(key.path);
  return table;
}

// Rebuilt from a fresh device scan on every call, so a number can point at another device after
// one is plugged in or removed.
std::vector<std::string> PortTable() {
  std::vector<std::string> named;
  {
    std::lock_guard<std::mutex> lock(g_namedMutex);
    named = g_namedPorts;
  }
  return BuildPortTable(named, PresentSerialDevices());
}

// Erasing before inserting moves a path named again to the front without leaving a duplicate.
void SetPreferredPort(const std::string& devicePath) {
  if (devicePath.empty()) return;
  std::lock_guard<std::mutex> lock(g_namedMutex);
  g_namedPorts.erase(std::remove(g_namedPorts.begin(), g_namedPorts.end(), devicePath), g_namedPorts.end());
  g_namedPorts.insert(g_namedPorts.begin(), devicePath);
}

void ClearPreferredPorts() {
  std::lock_guard<std::mutex> lock(g_namedMutex);
  g_namedPorts.clear();
}

int PortNumberOf(const std::string& devicePath) {
  std::vector<std::string> table = PortTable();
  auto it = std::find(table.begin(), table.end(), devicePath);
  // 1-based: the first entry gives 1, so 0 can mean absent.
  return it == table.end() ? 0 : static_cast<int>(it - table.begin()) + 1;
}

std::string PortPathOf(int portNumber) {
  std::vector<std::string> table = PortTable();
  // Number 0, a negative number or one past the table's end gives an empty path.
  if (portNumber < 1 || portNumber > static_cast<int>(table.size())) return std::string();
  return table[static_cast<std::size_t>(portNumber - 1)];
}

int PortOpen(SerialPort& port, const std::string& devicePath, int baudRate, int parity, int stopBits) {
  return port.Open(devicePath, baudRate, parity, stopBits) ? kSuccess : kCannotConnectPort;
}

int PortOpen(SerialPort& port, int portNumber, int baudRate, int parity, int stopBits) {
  return port.Open(portNumber, baudRate, parity, stopBits) ? kSuccess : kCannotConnectPort;
}

int PortClose(SerialPort& port) {
  port.Close();
  return kSuccess;
}

std::size_t PortRead(SerialPort& port, void* buffer, std::size_t maxCount) {
  return port.ReadAvailable(buffer, maxCount);
}

int PortReadExact(SerialPort& port, void* buffer, std::size_t count, std::uint32_t timeLimitMs,
                  std::uint32_t idleLimitMs) {
  // 0 only when all count bytes were read; 1 for a timeout, an idle limit, a failed line or a
  // cancel.
  return port.ReadExact(buffer, count, timeLimitMs, idleLimitMs) ? 0 : 1;
}

std::size_t PortWrite(SerialPort& port, const void* data, std::size_t count) { return port.Write(data, count); }

std::size_t PortWriteByte(SerialPort& port, int byte) {
  // Only the low eight bits go out: 0x141 is sent as 0x41.
  std::uint8_t low = static_cast<std::uint8_t>(byte & 0xFF);
  return port.Write(&low, 1);
}

// The boot ROM, its monitor and the protocol banner echo every byte: each one
// is sent alone and must come back before the next goes out.
int PortWriteEchoed(SerialPort& port, const void* data, std::size_t count, std::uint32_t echoLimitMs) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Stops at the first failing byte, when earlier bytes have already gone out. A count of 0
  // succeeds without touching the port. A zero-byte write gives kSendDataError, no echo within
  // echoLimitMs gives kReadDataError, and a different byte gives kEchoMismatch.
  for (std::size_t i = 0; i < count; ++i) {
    if (PortWrite(port, &bytes[i], 1) == 0) return kSendDataError;
    std::uint8_t echo = 0;
    if (PortReadExact(port, &echo, 1, echoLimitMs) != 0) return kReadDataError;
    if (echo != bytes[i]) return kEchoMismatch;
  }
  return kSuccess;
}

// The purges map true to 0 and false to 1, the reverse of the bool.
int PortPurge(SerialPort& port) { return port.PurgeBoth() ? 0 : 1; }
int PortPurgeInput(SerialPort& port) { return port.PurgeInput() ? 0 : 1; }
int PortPurgeOutput(SerialPort& port) { return port.PurgeOutput() ? 0 : 1; }

std::uint32_t PortCharTimeUs(SerialPort& port) { return port.CharTimeUs(); }
int PortPulseModemLine(SerialPort& port, int line, std::uint32_t pulseMs, std::string* why) {
  return port.PulseModemLine(line, pulseMs, why) ? 0 : 1;
}
std::string PortLastError(SerialPort& port) { return port.LastError(); }
bool PortLineFailed(SerialPort& port) { return port.LineFailed(); }
bool PortReadsStopped(SerialPort& port) { return port.ReadsStopped(); }
bool PortCancelled(SerialPort& port) { return port.Cancelled(); }
void PortSetCancelFlag(SerialPort& port, const std::atomic<int>* flag) { port.SetCancelFlag(flag); }

}  // namespace stbflash
