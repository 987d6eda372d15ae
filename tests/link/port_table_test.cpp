#include "link/port_table.h"

#include <gtest/gtest.h>

#include "link/serial_port.h"

namespace {

using Paths = std::vector<std::string>;

TEST(PortTable, PresentDevicesInNaturalOrderByKind) {
  Paths present = {"/dev/ttyS10", "/dev/ttyS2",   "/dev/ttyACM0", "/dev/ttyUSB11",
                   "/dev/ttyS0",  "/dev/ttyUSB2", "/dev/ttyUSB0"};
  EXPECT_EQ(BuildPortTable({}, present), (Paths{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB11", "/dev/ttyACM0",
                                                "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10"}));
}

TEST(PortTable, NamedPathsFirstWithoutDuplicates) {
  Paths named = {"/dev/pts/7", "/dev/ttyS1", "/dev/pts/7"};
  Paths present = {"/dev/ttyS0", "/dev/ttyS1"};
  EXPECT_EQ(BuildPortTable(named, present), (Paths{"/dev/pts/7", "/dev/ttyS1", "/dev/ttyS0"}));
}

TEST(PortTable, AtMostThirtyTwoEntries) {
  Paths present;
  for (int i = 39; i >= 0; --i) present.push_back("/dev/ttyS" + std::to_string(i));
  Paths table = BuildPortTable({"/dev/pts/3"}, present);
  ASSERT_EQ(table.size(), std::size_t(kMaxPorts));
  EXPECT_EQ(table.front(), "/dev/pts/3");
  EXPECT_EQ(table[1], "/dev/ttyS0");
  EXPECT_EQ(table.back(), "/dev/ttyS30");
}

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

}  // namespace
