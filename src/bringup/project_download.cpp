/*
 * Holds the project's images in a sparse store of anonymous pages indexed by target address, and
 * sends them to the box through the boot loader. DownloadProjectFiles reads the listed files whose
 * address equals the run address into the store and records a DownloadItem for each in the run
 * state. It then sends the items whose address is the run address piece by piece, checking the
 * cancel flag after each piece. ApplyMemorySettings, WriteTargetWord and SetUpgradeMode write
 * words or the mode byte and read each one back to confirm it.
 */
#include "bringup/project_download.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "base/byte_order.h"
#include "base/regular_file.h"
#include "bringup/boot_loader.h"
#include "bringup/bringup_paths.h"
#include "bringup/bringup_state.h"
#include "bringup/bringup_timing.h"
#include "bringup/field_scan.h"
#include "session/shared_state.h"

namespace stbflash {

namespace {

bool CopyFromStore(BringupContext& bringup, std::uint32_t address, std::uint8_t* out, std::uint32_t length) {
  // Copies across page boundaries one page's share at a time. Because Locate maps missing pages,
  // addresses that were never read come back as zeros, and only a failed mapping returns false.
  while (length > 0) {
    std::uint32_t available = 0;
    const std::uint8_t* at = bringup.store.Locate(address, &available);
    if (at == nullptr) return false;
    const std::uint32_t take = std::min(available, length);
    std::copy(at, at + take, out);
    out += take;
    address += take;
    length -= take;
  }
  return true;
}

}  // namespace

TargetImageStore::~TargetImageStore() { FreeAll(); }

std::uint8_t* TargetImageStore::Locate(std::uint32_t address, std::uint32_t* available) {
  std::uint8_t*& page = m_pages[address >> kPageShift];
  if (page == nullptr) {
    // Anonymous pages arrive zero-filled and cost nothing until written.
    void* fresh = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return nullptr;
    page = static_cast<std::uint8_t*>(fresh);
  }
  // The mask yields the offset within the page, which needs kPageSize to be a power of two.
  const std::uint32_t offset = address & (kPageSize - 1);
  *available = kPageSize - offset;
  return page + offset;
}

void TargetImageStore::FreeAll() {
  for (std::uint8_t*& page : m_pages) {
    if (page != nullptr) munmap(page, kPageSize);
    // Reset so that a later Locate maps a fresh zero-filled page instead of using a freed address.
    page = nullptr;
  }
}

int TargetImageStore::PagesInUse() const {
  return static_cast<int>(std::count_if(std::begin(m_pages), std::end(m_pages), [](auto* p) { return p != nullptr; }));
}

bool ReadProjectImage(BringupContext& bringup, const ProjectFileEntry& entry) {
  std::uint64_t size = 0;
  const int fd = OpenRegularFile(entry.m_strPath, O_RDONLY, &size);
  if (fd < 0) return false;
  const std::uint32_t loadAddress = entry.m_nAddr | kUncachedBits;
  // The image must end at or below the top of the 32-bit space, so address never wraps: at load
  // address 0xBFE00000, at most 0x00200000 bytes fit. A file that is too large is not read at all.
  bool read = size <= 0x100000000ull - loadAddress;
  std::uint32_t address = loadAddress;
  auto left = static_cast<std::uint32_t>(read ? size : 0);
  while (read && left > 0) {
    std::uint32_t available = 0;
    std::uint8_t* at = bringup.store.Locate(address, &available);
    // Each piece ends at a page boundary or at the file's end, and address - loadAddress is its
    // offset in the file.
    const std::uint32_t take = std::min(available, left);
    // A short read would leave the pages' old contents to be sent as if
    // they were the file.
    read = at != nullptr && ReadFileAt(fd, at, take, address - loadAddress);
    address += take;
    left -= take;
  }
  close(fd);
  if (!read) return false;
  // Recorded only after a full read. A zero-length file still gets an item, with nothing to send.
  bringup.state.downloadList.push_back(DownloadItem{loadAddress, static_cast<std::uint32_t>(size)});
  return true;
}

DownloadOutcome DownloadProjectFiles(BringupContext& bringup, const ProjectRecord& record) {
  if (bringup.session.GetCancelFlag() != 0) return DownloadOutcome::kCancelled;
  bringup.state.downloadList.clear();
  // A count of zero or less reads nothing, and entries beyond kMaxProjectFiles are ignored.
  const int count = std::min(record.m_nFileNum, kMaxProjectFiles);
  for (int n = 0; n < count; ++n) {
    const ProjectFileEntry& entry = record.m_files[n];
    // Checked on every entry before it is read, so one bad type ends the download even when
    // earlier files were already read.
    if (entry.m_nType != 1 && entry.m_nType != 3) return DownloadOutcome::kBadFileType;
    if (entry.m_nAddr == record.m_nRunAddr && !ReadProjectImage(bringup, entry)) return DownloadOutcome::kReadFailed;
  }
  // Only files whose uncached load address is the run address go out; the
  // rest were read (the run address may lack the 0xA0000000 bits) but stay.
  for (const DownloadItem& item : bringup.state.downloadList) {
    if (item.m_nAddress != record.m_nRunAddr) continue;
    for (std::uint32_t offset = 0; offset < item.m_nLength; offset += kDownloadPieceSize) {
      std::uint8_t piece[kDownloadPieceSize];
      // With 128-byte pieces, a 300-byte item goes out as 128, 128 and 44 bytes.
      const std::uint32_t length = std::min(kDownloadPieceSize, item.m_nLength - offset);
      if (CopyFromStore(bringup, item.m_nAddress + offset, piece, length)) {
        WriteTargetMemory(bringup, piece, item.m_nAddress + offset, length);
      }
      bringup.timing.Pause(bringup.timing.m_nPieceGapMs);
      if (bringup.session.GetCancelFlag() != 0) return DownloadOutcome::kCancelled;
    }
  }
  bringup.session.SetCancelFlag(0);
  return DownloadOutcome::kCompleted;
}

bool ParseMemorySetting(std::string_view line, std::uint32_t* address, std::uint32_t* value) {
  const std::optional<std::string_view> word = ScanWord(line);
  // The word must be "wm" in any case, and text after the value is not looked at: "WM b8000010 1f"
  // gives address 0xB8000010 and value 0x1F.
  if (!word || !SameName(*word, "wm")) return false;
  const std::optional<std::uint32_t> scannedAddress = ScanHex(line);
  if (!scannedAddress) return false;
  const std::optional<std::uint32_t> scannedValue = ScanHex(line);
  if (!scannedValue) return false;
  *address = *scannedAddress;
  *value = *scannedValue;
  return true;
}

bool ApplyMemorySettings(BringupContext& bringup, const CommandList& list) {
  for (int i = 0; i < list.m_nCount; ++i) {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    if (!ParseMemorySetting(list.m_entries[i].m_value, &address, &value)) return false;
    // Each setting first writes 0 and then the value, and both are read back. The first failure
    // stops the rest, and an empty list succeeds.
    if (!WriteTargetWord(bringup, address, 0)) return false;
    bringup.timing.Pause(bringup.timing.m_nSettingGapMs);
    if (!WriteTargetWord(bringup, address, value)) return false;
  }
  return true;
}

bool WriteTargetWord(BringupContext& bringup, std::uint32_t address, std::uint32_t value) {
  std::uint8_t bytes[4];
  // The bytes are written little-endian, and the same four bytes must read back equal.
  WriteLe32(bytes, value);
  if (!WriteTargetMemory(bringup, bytes, address, 4)) return false;
  bringup.timing.Pause(bringup.timing.m_nWriteVerifyMs);
  std::uint8_t check[4];
  if (!ReadTargetMemory(bringup, check, address, 4)) return false;
  return std::equal(bytes, bytes + 4, check);
}

bool SetUpgradeMode(BringupContext& bringup, std::uint8_t mode) {
  const std::uint8_t zero = 0;
  // The mode byte is cleared and confirmed to be zero before the mode is written and confirmed.
  if (!WriteTargetMemory(bringup, &zero, kModeByteAddress, 1)) return false;
  bringup.timing.Pause(bringup.timing.m_nWriteVerifyMs);
  std::uint8_t check = 0xFF;
  if (!ReadTargetMemory(bringup, &check, kModeByteAddress, 1) || check != 0) return false;
  bringup.timing.Pause(bringup.timing.m_nSettingGapMs);
  if (!WriteTargetMemory(bringup, &mode, kModeByteAddress, 1)) return false;
  bringup.timing.Pause(bringup.timing.m_nWriteVerifyMs);
  if (!ReadTargetMemory(bringup, &check, kModeByteAddress, 1) || check != mode) return false;
  return true;
}

}  // namespace stbflash
