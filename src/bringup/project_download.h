// Putting the project's code on the box: the run-address files through a
// host-side image of the box's memory, the [AutoRun] memory settings, and the
// upgrade-mode byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bringup/monitor_script.h"
#include "bringup/project_file.h"

namespace stbflash {

struct BringupContext;  // bringup_state.h

// The byte the started code reads to choose its mode; 0x51 is upgrade mode.
constexpr std::uint32_t kModeByteAddress = 0xA0000100;
constexpr std::uint8_t kUpgradeMode = 0x51;
constexpr std::uint32_t kUncachedBits = 0xA0000000;
constexpr std::uint32_t kDownloadPieceSize = 128;

// A sparse image of the box's 32-bit address space in 4 MiB pages, each
// zero-filled when first touched. Survives from one connect attempt to the
// next until FreeAll.
class TargetImageStore {
 public:
  static constexpr std::uint32_t kPageShift = 22;
  static constexpr std::uint32_t kPageSize = 1u << kPageShift;
  static constexpr std::uint32_t kPageCount = 1u << (32 - kPageShift);

  TargetImageStore() = default;
  ~TargetImageStore();
  TargetImageStore(const TargetImageStore&) = delete;
  TargetImageStore& operator=(const TargetImageStore&) = delete;

  // The byte for `address` and the bytes from there to its page's end;
  // nullptr when the page could not be allocated.
  std::uint8_t* Locate(std::uint32_t address, std::uint32_t* available);
  void FreeAll();
  int PagesInUse() const;

 private:
  std::uint8_t* m_pages[kPageCount] = {};
};

struct DownloadItem {
  std::uint32_t m_nAddress;
  std::uint32_t m_nLength;
};

enum class DownloadOutcome { kCompleted, kCancelled, kBadFileType, kReadFailed };

// Reads the entry's file into the store at Addr | 0xA0000000 and lists it;
// false when the file cannot be opened or read whole, or would run past the
// end of the address space.
bool ReadProjectImage(BringupContext& bringup, const ProjectFileEntry& entry);
DownloadOutcome DownloadProjectFiles(BringupContext& bringup, const ProjectRecord& record);
// "wm address value" (any case, hexadecimal fields, no prompt); false for
// any other word or a missing field.
bool ParseMemorySetting(std::string_view line, std::uint32_t* address, std::uint32_t* value);
bool ApplyMemorySettings(BringupContext& bringup, const CommandList& list);
bool WriteTargetWord(BringupContext& bringup, std::uint32_t address, std::uint32_t value);
bool SetUpgradeMode(BringupContext& bringup, std::uint8_t mode);

}  // namespace stbflash
