// Monitor lines of the SDRAM script and memory-setting lines of [AutoRun],
// parsed without a port.
#include <gtest/gtest.h>

#include <string>

#include "bringup/bringup_state.h"
#include "bringup/monitor_script.h"
#include "bringup/project_download.h"
#include "support/run_pieces.h"

using namespace stbflash;

namespace {

struct LineCase {
  const char* m_pszLine;
  bool m_bOk;
  MonitorOp m_op;
  int m_nWidth;
  std::uint32_t m_nAddress;
  std::uint32_t m_nValue;
};

constexpr MonitorOp W = MonitorOp::kWrite;
constexpr MonitorOp R = MonitorOp::kRead;

const LineCase kLineCases[] = {
    {"ww b8000000 1", true, W, 4, 0xB8000000, 1},
    {"ICE>ww b8000000 1", true, W, 4, 0xB8000000, 1},
    {"ice>ww b8000000 1", true, W, 4, 0xB8000000, 1},
    {"IcE> ww b8000000 1", true, W, 4, 0xB8000000, 1},
    {"?ww b8000000 1", true, W, 4, 0xB8000000, 1},
    {"(gdb) ww b8000000 1", true, W, 4, 0xB8000000, 1},
    {"(GDB) WW B8000000 1", true, W, 4, 0xB8000000, 1},
    {"WH a0000000 1234", true, W, 2, 0xA0000000, 0x1234},
    {"wb 0x10 0x1ff", true, W, 1, 0x10, 0x1FF},
    {"ww 1 2 trailing words", true, W, 4, 1, 2},
    {"rb 10", true, R, 1, 0x10, 0},
    {"Rh 10 ignored", true, R, 2, 0x10, 0},
    {"rw a0000000", true, R, 4, 0xA0000000, 0},
    // Not commands.
    {"mw a0000000 1", false, R, 0, 0, 0},
    {"wm a0000000 1", false, R, 0, 0, 0},
    {"ICE>?ww b8000000 1", false, R, 0, 0, 0},  // one prompt only
    {"(gdb)ww b8000000 1", false, R, 0, 0, 0},  // the gdb prompt ends in a blank
    {"ICE>", false, R, 0, 0, 0},
    {"", false, R, 0, 0, 0},
    // Fields that are missing or do not scan.
    {"rw", false, R, 0, 0, 0},
    {"ww a0000000", false, R, 0, 0, 0},
    {"ww zz 1", false, R, 0, 0, 0},
    {"ww 10 zz", false, R, 0, 0, 0},
    {"wb 100000000 1", false, R, 0, 0, 0},
};

TEST(MonitorLine, ParsesEachCase) {
  for (const LineCase& c : kLineCases) {
    MonitorCommand command;
    const bool ok = ParseMonitorCommand(StripMonitorPrompt(c.m_pszLine), &command);
    ASSERT_EQ(ok, c.m_bOk) << c.m_pszLine;
    if (!ok) continue;
    EXPECT_EQ(command.m_op, c.m_op) << c.m_pszLine;
    EXPECT_EQ(command.m_nWidth, c.m_nWidth) << c.m_pszLine;
    EXPECT_EQ(command.m_nAddress, c.m_nAddress) << c.m_pszLine;
    EXPECT_EQ(command.m_nValue, c.m_nValue) << c.m_pszLine;
  }
}

TEST(MonitorLine, UnknownOrEmptyLinesFailBeforeTouchingThePort) {
  // No port is open here: a line that got as far as sending would still
  // return true, so false proves nothing was attempted.
  stbtest::BringupPieces pieces;
  BringupContext bringup = pieces.Context();
  EXPECT_FALSE(ExecMonitorLine(bringup, ""));
  EXPECT_FALSE(ExecMonitorLine(bringup, "mw a0000000 1"));
  EXPECT_FALSE(ExecMonitorLine(bringup, "ww a0000000"));
}

TEST(MemorySetting, ParsesOnlyCompleteWmLines) {
  struct {
    const char* m_pszLine;
    bool m_bOk;
    std::uint32_t m_nAddress;
    std::uint32_t m_nValue;
  } cases[] = {
      {"WM a0000200 5", true, 0xA0000200, 5},
      {"wm 0xb8000010 0x12345678", true, 0xB8000010, 0x12345678},
      {"  wM a0 ffffffff", true, 0xA0, 0xFFFFFFFF},
      {"ww a0000200 5", false, 0, 0},
      {"ICE>wm a0000200 5", false, 0, 0},  // no prompt is removed here
      {"wm a0000200", false, 0, 0},
      {"wm", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    ASSERT_EQ(ParseMemorySetting(c.m_pszLine, &address, &value), c.m_bOk) << c.m_pszLine;
    if (!c.m_bOk) continue;
    EXPECT_EQ(address, c.m_nAddress) << c.m_pszLine;
    EXPECT_EQ(value, c.m_nValue) << c.m_pszLine;
  }
}

}  // namespace
