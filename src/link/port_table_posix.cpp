// Serial devices present on a Linux machine.
#include <dirent.h>

#include <cctype>
#include <fstream>
#include <string>
#include <string_view>

#include "link/port_table.h"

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

}  // namespace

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
