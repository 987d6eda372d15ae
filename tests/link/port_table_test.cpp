/*
 * Checks the port list. BuildPortTable puts named paths first, then present devices grouped by
 * kind and in numeric order, up to kMaxPorts entries. PortNumberOf numbers ports from 1 in a
 * process-wide preferred list that SetPreferredPort reorders. PortDescription names a device from
 * a fake sysfs and udev tree built under a private root, which is passed as the second argument.
 */
#include "link/port_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link/serial_port.h"
#include "support/private_dir.h"

using namespace stbflash;

namespace {

using Paths = std::vector<std::string>;

TEST(PortTable, PresentDevicesInNaturalOrderByKind) {
  Paths present = {"/dev/ttyS10", "/dev/ttyS2",   "/dev/ttyACM0", "/dev/ttyUSB11",
                   "/dev/ttyS0",  "/dev/ttyUSB2", "/dev/ttyUSB0"};
  // The order is USB, then ACM, then on-board; numbers compare as numbers, so ttyUSB2 comes before
  // ttyUSB11.
  EXPECT_EQ(BuildPortTable({}, present), (Paths{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB11", "/dev/ttyACM0",
                                                "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10"}));
}

TEST(PortTable, NamedPathsFirstWithoutDuplicates) {
  Paths named = {"/dev/pts/7", "/dev/ttyS1", "/dev/pts/7"};
  Paths present = {"/dev/ttyS0", "/dev/ttyS1"};
  // A named path is listed once, even when it is named twice or is also present.
  EXPECT_EQ(BuildPortTable(named, present), (Paths{"/dev/pts/7", "/dev/ttyS1", "/dev/ttyS0"}));
}

// 40 devices plus one named path: the named one leads, and ttyS0 to ttyS30 fill the other 31 of
// the 32 places.
TEST(PortTable, AtMostThirtyTwoEntries) {
  Paths present;
  for (int i = 39; i >= 0; --i) present.push_back("/dev/ttyS" + std::to_string(i));
  Paths table = BuildPortTable({"/dev/pts/3"}, present);
  ASSERT_EQ(table.size(), std::size_t(kMaxPorts));
  EXPECT_EQ(table.front(), "/dev/pts/3");
  EXPECT_EQ(table[1], "/dev/ttyS0");
  EXPECT_EQ(table.back(), "/dev/ttyS30");
}

// The preferred list is shared state, so it is cleared before and after. Numbers start at 1, and a
// path not on the list gives 0.
TEST(PortTable, NamingAgainMovesToTheFront) {
  ClearPreferredPorts();
  SetPreferredPort("/dev/pts/90");
  SetPreferredPort("/dev/pts/91");
  EXPECT_EQ(PortNumberOf("/dev/pts/91"), 1);
  EXPECT_EQ(PortNumberOf("/dev/pts/90"), 2);
  SetPreferredPort("/dev/pts/90");
  EXPECT_EQ(PortNumberOf("/dev/pts/90"), 1);
  EXPECT_EQ(PortNumberOf("/dev/pts/91"), 2);
  EXPECT_EQ(PortNumberOf("/dev/pts/92"), 0);
  ClearPreferredPorts();
  EXPECT_EQ(PortNumberOf("/dev/pts/90"), 0);
}

// What the port list says of each device, from a fake system tree: sysfs
// strings of USB adapters, udev's by-id names, nothing for the rest.
class PortDescriptionTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_root.ok());
    // The tty nodes only need to exist; they are empty files.
    for (const char* tty : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyACM1", "ttyS0"}) File("dev/" + std::string(tty), "");
    // An FTDI adapter: the tty's device is the usb-serial port below the
    // interface; the strings sit on the USB device two levels up.
    UsbDevice("devices/pci0/usb1/1-1", "FTDI\n", "FT232R USB UART\n");
    Dir("sys/devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    // From sys/class/tty/ttyUSB0, the link's three ".." steps lead back to sys, as in a real
    // sysfs.
    Link("sys/class/tty/ttyUSB0/device", "../../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    // An adapter without strings under a root hub that has some.
    File("sys/devices/pci0/usb1/manufacturer", "Linux 6.1.0 xhci-hcd\n");
    File("sys/devices/pci0/usb1/product", "xHCI Host Controller\n");
    UsbDevice("devices/pci0/usb1/1-3", "", "");
    Dir("sys/devices/pci0/usb1/1-3/1-3:1.0/ttyUSB1");
    Link("sys/class/tty/ttyUSB1/device", "../../../devices/pci0/usb1/1-3/1-3:1.0/ttyUSB1");
    // An ACM modem: the tty's device is the interface; its product already
    // names the maker, and carries a control character.
    UsbDevice("devices/pci0/usb1/1-2", "Acme\n", "Acme \x07Modem 3000  \n");
    Dir("sys/devices/pci0/usb1/1-2/1-2:1.0");
    Link("sys/class/tty/ttyACM0/device", "../../../devices/pci0/usb1/1-2/1-2:1.0");
    // Known to udev only.
    Link("dev/serial/by-id/usb-Other_Board_0001-if00", "../../ttyACM1");
    // An on-board UART.
    Dir("sys/devices/platform/serial8250");
    Link("sys/class/tty/ttyS0/device", "../../../devices/platform/serial8250");
  }

  void Dir(const std::string& path) { std::filesystem::create_directories(m_root / path); }
  void File(const std::string& path, const std::string& text) {
    Dir(std::filesystem::path(path).parent_path().string());
    std::ofstream(m_root / path) << text;
  }
  void Link(const std::string& path, const std::string& target) {
    Dir(std::filesystem::path(path).parent_path().string());
    std::filesystem::create_symlink(target, m_root / path);
  }
  // idVendor marks the USB device's directory; empty strings leave their files out entirely.
  void UsbDevice(const std::string& under, const std::string& maker, const std::string& product) {
    File("sys/" + under + "/idVendor", "0403\n");
    if (!maker.empty()) File("sys/" + under + "/manufacturer", maker);
    if (!product.empty()) File("sys/" + under + "/product", product);
  }

  stbtest::PrivateDir m_root;
};

TEST_F(PortDescriptionTree, NamesAdaptersByTheirStringsElseTheirUdevName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/ttyUSB0", "FTDI FT232R USB UART"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "FTDI FT232R USB UART"},
      {"/dev/ttyUSB1", ""},
      {"/dev/ttyACM0", "Acme Modem 3000"},
      {"/dev/ttyACM1", "usb-Other_Board_0001-if00"},
      {"/dev/ttyS0", ""},
      {"/dev/pts/7", ""},
      {"", ""},
  };
  // The by-id link leads to the same strings as ttyUSB0. ttyACM1, known only to udev, is named by
  // its by-id entry; devices without USB strings or a by-id name, and the empty path, give "".
  for (const auto& [device, description] : cases) {
    EXPECT_EQ(PortDescription(device, m_root.path()), description) << device;
  }
}

TEST_F(PortDescriptionTree, LongStringsAreCut) {
  // 300 characters are cut to 126, and an empty maker adds no leading space.
  File("sys/devices/pci0/usb1/1-1/product", std::string(300, 'x') + "\n");
  File("sys/devices/pci0/usb1/1-1/manufacturer", "");
  EXPECT_EQ(PortDescription("/dev/ttyUSB0", m_root.path()), std::string(126, 'x'));
}

}  // namespace
