// The INI reader, the command lists, the project parser and the monitor and
// memory-setting line parsers on arbitrary text. Besides crashes, checks the
// bounds the callers rely on: the lists never outgrow their pools, and a
// resolved path never outgrows an entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "bringup/monitor_script.h"
#include "bringup/profile_reader.h"
#include "bringup/project_download.h"
#include "bringup/project_file.h"

using namespace stbflash;

namespace {

// Aborts instead of returning, so a broken bound reaches the fuzzer as a crash tied to its input.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Only a successful monitor parse is checked (width 1, 2 or 4); the memory-setting result is
// ignored, so that parser is tested for crashes alone.
void ParseLine(std::string_view line) {
  MonitorCommand command;
  if (ParseMonitorCommand(StripMonitorPrompt(line), &command)) {
    Check(command.m_nWidth == 1 || command.m_nWidth == 2 || command.m_nWidth == 4);
  }
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  ParseMemorySetting(line, &address, &value);
}

// Each entry must be NUL-terminated just past its view and costs its length plus one byte of pool;
// keys start the count at one, and both sums must fit their pools.
void CheckList(const CommandList& list) {
  Check(list.m_nCount >= 0 && list.m_nCount <= kCommandListCapacity);
  std::size_t keys = 1;
  std::size_t values = 0;
  for (int i = 0; i < list.m_nCount; ++i) {
    const CommandEntry& entry = list.m_entries[i];
    Check(entry.m_key.data()[entry.m_key.size()] == '\0');
    Check(entry.m_value.data()[entry.m_value.size()] == '\0');
    keys += entry.m_key.size() + 1;
    values += entry.m_value.size() + 1;
    ParseLine(entry.m_value);
  }
  Check(keys <= kKeyPoolSize && values <= kValuePoolSize);
}

}  // namespace

// The same text is tried as a single line, as a profile for the Run list and the project, and as a
// path to resolve.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseLine(text);

  const ProfileText profile(text);
  CommandList list;
  ReadCommandListFrom(profile, "Run", &list);
  CheckList(list);

  auto record = std::make_unique<ProjectRecord>();
  // A zero return means the project parsed; type 1 entries must carry an address other than all
  // ones, and all other types exactly all ones.
  if (ParseProject(profile, "/opt/proj/flashburn.ini", "/tmp/firmware.bin", record.get()) == 0) {
    Check(record->m_nFileNum <= kMaxProjectFiles);
    Check(record->m_autoRun.m_nCount <= kAutoRunLimit);
    CheckList(record->m_autoRun);
    for (int n = 0; n < record->m_nFileNum; ++n) {
      const ProjectFileEntry& entry = record->m_files[n];
      Check(entry.m_nType != 1 || entry.m_nAddr != 0xFFFFFFFF);
      Check(entry.m_nType == 1 || entry.m_nAddr == 0xFFFFFFFF);
      Check(entry.m_nType != 1 || entry.m_nAddr != kHookFileAddress || entry.m_strPath.size() <= kMaxProjectPath);
    }
  }

  std::string resolved;
  if (ResolveProjectPath(&resolved, text, "C:\\Tools\\flashburn.ini")) Check(resolved.size() <= kMaxProjectPath);
  return 0;
}
