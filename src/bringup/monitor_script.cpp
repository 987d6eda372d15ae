#include "bringup/monitor_script.h"

#include <cstring>

#include "base/byte_order.h"
#include "bringup/boot_loader.h"
#include "bringup/bringup_paths.h"
#include "bringup/bringup_state.h"
#include "bringup/bringup_timing.h"
#include "bringup/field_scan.h"

namespace stbflash {

namespace {

// Copies `text` and its NUL into the pool at `*used`; false when it does not
// fit in what is left.
bool PoolAppend(char* pool, std::size_t poolSize, std::size_t* used, std::string_view text, std::string_view* stored) {
  if (text.size() + 1 > poolSize - *used) return false;
  char* at = pool + *used;
  std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  *stored = std::string_view(at, text.size());
  *used += text.size() + 1;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

struct MonitorWord {
  const char* m_pszWord;
  MonitorOp m_op;
  int m_nWidth;
};
constexpr MonitorWord kMonitorWords[] = {
    {"wb", MonitorOp::kWrite, 1}, {"wh", MonitorOp::kWrite, 2}, {"ww", MonitorOp::kWrite, 4},
    {"rb", MonitorOp::kRead, 1},  {"rh", MonitorOp::kRead, 2},  {"rw", MonitorOp::kRead, 4},
};

}  // namespace

void ReadCommandListFrom(const ProfileText& profile, std::string_view section, CommandList* list, int limit) {
  if (limit <= 0 || limit > kCommandListCapacity) limit = kCommandListCapacity;
  list->m_nCount = 0;
  list->m_bTruncated = false;
  // The key pool also holds the empty name that ends the sequence.
  std::size_t keyUsed = 1;
  std::size_t valueUsed = 0;
  list->keyPool[0] = '\0';
  for (std::string_view key : profile.KeyNames(section)) {
    CommandEntry entry;
    if (list->m_nCount >= limit || !PoolAppend(list->keyPool, kKeyPoolSize, &keyUsed, key, &entry.m_key) ||
        !PoolAppend(list->valuePool, kValuePoolSize, &valueUsed, profile.ValueOr(section, key, ""), &entry.m_value)) {
      list->m_bTruncated = true;
      break;
    }
    list->m_entries[list->m_nCount++] = entry;
  }
}

void ReadCommandList(const std::string& iniPath, std::string_view section, CommandList* list, int limit) {
  ReadCommandListFrom(ProfileText::Load(iniPath), section, list, limit);
}

std::string_view StripMonitorPrompt(std::string_view line) {
  if (StartsWithNoCase(line, "ICE>")) return line.substr(4);
  if (StartsWithNoCase(line, "?")) return line.substr(1);
  if (StartsWithNoCase(line, "(gdb) ")) return line.substr(6);
  return line;
}

bool ParseMonitorCommand(std::string_view text, MonitorCommand* command) {
  const std::optional<std::string_view> word = ScanWord(text);
  if (!word) return false;
  const MonitorWord* known = nullptr;
  for (const MonitorWord& entry : kMonitorWords) {
    if (SameName(*word, entry.m_pszWord)) known = &entry;
  }
  if (known == nullptr) return false;
  // An address or value that is missing or does not scan fails the line:
  // sending a made-up value to the SDRAM controller is worse than stopping.
  const std::optional<std::uint32_t> address = ScanHex(text);
  if (!address) return false;
  std::optional<std::uint32_t> value = ScanHex(text);
  if (!value && known->m_op == MonitorOp::kWrite) return false;
  command->m_op = known->m_op;
  command->m_nWidth = known->m_nWidth;
  command->m_nAddress = *address;
  command->m_nValue = value.value_or(0);
  return true;
}

bool ExecMonitorCommand(BringupContext& bringup, std::string_view text) {
  MonitorCommand command;
  if (!ParseMonitorCommand(text, &command)) return false;
  std::uint8_t bytes[4];
  if (command.m_op == MonitorOp::kWrite) {
    WriteLe32(bytes, command.m_nValue);
    WriteTargetMemory(bringup, bytes, command.m_nAddress, static_cast<std::uint32_t>(command.m_nWidth));
  } else {
    ReadTargetMemory(bringup, bytes, command.m_nAddress, static_cast<std::uint32_t>(command.m_nWidth));
  }
  return true;
}

bool ExecMonitorLine(BringupContext& bringup, std::string_view line) {
  if (line.empty()) return false;
  return ExecMonitorCommand(bringup, StripMonitorPrompt(line));
}

ResultCode RunSdramScript(BringupContext& bringup) {
  CommandList list;
  ReadCommandList(ProjectFilePath(bringup.session.state.m_strProjectDir, kSdramScriptName), "Run", &list);
  // A script that did not fit the list is not played at all: half an SDRAM
  // set-up leaves the box in a state nothing later would explain.
  if (list.m_nCount == 0 || list.m_bTruncated) return kLoadSdramError;
  for (int i = 0; i < list.m_nCount; ++i) {
    bringup.timing.Pause(bringup.timing.m_nScriptLineMs);
    if (!ExecMonitorLine(bringup, list.m_entries[i].m_value)) return kLoadSdramError;
  }
  return kSuccess;
}

}  // namespace stbflash
