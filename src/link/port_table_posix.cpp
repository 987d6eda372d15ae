// Serial devices present on a Linux machine.
#include <dirent.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "link/port_table.h"

namespace stbflash {

namespace {

bool IsSerialName(std::string_view name) {
  for (std::string_view stem : {"ttyUSB", "ttyACM", "ttyS"}) {
    if (name.size() > stem.size() && name.substr(0, stem.size()) == stem) {
      std::string_view number = name.substr(stem.size());
      bool digits = true;
      for (char c : number) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      if (digits) return true;
    }
  }
  return false;
}

// The kernel creates ttyS0 to ttyS31 whether or not a UART sits behind them;
// sysfs reports type 0 (unknown) for the empty ones.
bool IsEmptyUartSlot(const std::string& name) {
  if (name.rfind("ttyS", 0) != 0) return false;
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int value = -1;
  return type >> value && value == 0;
}

namespace fs = std::filesystem;

// Longest attribute text kept; USB string descriptors hold at most 126
// characters.
constexpr std::size_t kMaxAttributeLength = 126;
// How far above the tty's device the USB device with its strings may sit:
// an ACM tty's device is the USB interface, a usb-serial tty's device is the
// port below the interface. The walk stops at the first USB device (one
// with idVendor), so a root hub's strings are never taken for an adapter's.
constexpr int kMaxUsbLevels = 3;

// The first line of a sysfs attribute, printable characters only, trimmed.
std::string ReadAttribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in) return line;
  char c = 0;
  while (line.size() < kMaxAttributeLength && in.get(c) && c != '\n') {
    if (std::isprint(static_cast<unsigned char>(c))) line += c;
  }
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// "maker product" of the USB device the tty `name` belongs to; a product
// that already names its maker is not repeated.
std::string UsbStrings(const std::string& root, const std::string& name) {
  std::error_code ec;
  fs::path level = fs::canonical(fs::path(root + "/sys/class/tty") / name / "device", ec);
  if (ec) return std::string();
  for (int i = 0; i < kMaxUsbLevels && level.has_relative_path(); ++i, level = level.parent_path()) {
    const std::string product = ReadAttribute(level / "product");
    const std::string maker = ReadAttribute(level / "manufacturer");
    if (product.empty() && maker.empty()) {
      // A USB device without strings: the hub above it is not the adapter.
      if (fs::exists(level / "idVendor", ec)) break;
      continue;
    }
    if (maker.empty() || product.rfind(maker, 0) == 0) return product;
    return product.empty() ? maker : maker + " " + product;
  }
  return std::string();
}

// The by-id link that leads to `target` (a path under `root`), or empty.
std::string ByIdName(const std::string& root, const fs::path& target) {
  std::error_code ec;
  const fs::path folder = fs::path(root + "/dev/serial/by-id");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    fs::path to = fs::read_symlink(it->path(), linkError);
    if (linkError) continue;
    // udev writes relative links ("../../ttyUSB0"); an absolute one is
    // taken inside `root`.
    to = to.is_absolute() ? fs::path(root + to.string()) : folder / to;
    std::error_code resolveError;
    if (fs::weakly_canonical(to, resolveError) == target && !resolveError) return it->path().filename().string();
  }
  return std::string();
}

}  // namespace

std::string PortDescription(const std::string& device, const std::string& root) {
  if (device.empty()) return std::string();
  // A device named by one of its links (--port /dev/serial/by-id/...) is
  // described as the device the link leads to.
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::path(root + device), ec);
  if (ec) return std::string();
  std::string strings = UsbStrings(root, target.filename().string());
  if (!strings.empty()) return strings;
  return ByIdName(root, target);
}

std::vector<std::string> PresentSerialDevices() {
  std::vector<std::string> found;
  DIR* dev = opendir("/dev");
  if (dev == nullptr) return found;
  while (dirent* entry = readdir(dev)) {
    std::string name = entry->d_name;
    if (IsSerialName(name) && !IsEmptyUartSlot(name)) found.push_back("/dev/" + name);
  }
  closedir(dev);
  return found;
}

}  // namespace stbflash
