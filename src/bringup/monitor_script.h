// The SDRAM script (sdram.ini, section [Run]) and the key/value lists that
// the script and the project file's [AutoRun] section are read into.
//
// A script line is one monitor command, optionally after a console prompt
// ("ICE>", "?" or "(gdb) "): a command word (wb/wh/ww write, rb/rh/rw read,
// any case), a hexadecimal address and, for writes, a hexadecimal value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result_codes.h"
#include "bringup/profile_reader.h"

namespace stbflash {

struct BringupContext;  // bringup_state.h

constexpr int kCommandListCapacity = 100;
constexpr std::size_t kKeyPoolSize = 4096;
constexpr std::size_t kValuePoolSize = 8192;

struct CommandEntry {
  std::string_view m_key;
  std::string_view m_value;
};

// The lines of one section. The texts live in the list's own two pools (key
// names 4096 bytes, values 8192, each text with its NUL), which its entries
// point into; a list is therefore not copied.
struct CommandList {
  CommandList() = default;
  CommandList(const CommandList&) = delete;
  CommandList& operator=(const CommandList&) = delete;

  CommandEntry m_entries[kCommandListCapacity];
  int m_nCount = 0;
  // Keys were left out because the limit, the list or a pool was full.
  bool m_bTruncated = false;
  char keyPool[kKeyPoolSize] = {};
  char valuePool[kValuePoolSize] = {};
};

// Fills `list` with the section's keys in file order and their values
// (empty when a key has none). `limit` 0 means the list's capacity. A
// missing file or section gives an empty list.
void ReadCommandList(const std::string& iniPath, std::string_view section, CommandList* list, int limit = 0);
void ReadCommandListFrom(const ProfileText& profile, std::string_view section, CommandList* list, int limit = 0);

enum class MonitorOp { kWrite, kRead };
struct MonitorCommand {
  MonitorOp m_op = MonitorOp::kRead;
  int m_nWidth = 0;  // bytes: 1, 2 or 4
  std::uint32_t m_nAddress = 0;
  std::uint32_t m_nValue = 0;
};

// The text after any prompt. At most one prompt is removed.
std::string_view StripMonitorPrompt(std::string_view line);
// Parses "word address [value]"; false for an unknown word, a missing
// address, or a write without its value.
bool ParseMonitorCommand(std::string_view text, MonitorCommand* command);

// True when the text held a command; the command is then sent, and counts as
// executed whatever the transfer's outcome.
bool ExecMonitorCommand(BringupContext& bringup, std::string_view text);
// An empty line is false; otherwise the prompt is removed and the rest run.
bool ExecMonitorLine(BringupContext& bringup, std::string_view line);

// Plays ProjectDirectory()/sdram.ini [Run] to the box: 0, or 15 when the
// section is empty or missing, did not fit the list, or a line failed.
ResultCode RunSdramScript(BringupContext& bringup);

}  // namespace stbflash
