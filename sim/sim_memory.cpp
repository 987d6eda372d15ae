/*
 * Keeps the box's memory as 4 KiB pages created on first write and keyed by address >> 12, each
 * with a bitset of the bytes written since reset. Write refuses SDRAM bytes until SDRAM is set up
 * and sets it up on a matching controller-register write. Read returns stored bytes, 0 for pages
 * never written, and changing garbage in SDRAM before set-up.
 */
#include "sim/sim_memory.h"

namespace stbsim {

void SimMemory::Reset() {
  m_pages.clear();
  m_sdramReady = false;
}

std::size_t SimMemory::Write(std::uint32_t address, std::span<const std::uint8_t> data) {
  std::size_t ignored = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    if (InSdram(a) && !m_sdramReady) {
      ++ignored;
      continue;
    }
    auto& page = m_pages[a >> 12];
    if (!page) {
      // operator[] has already inserted an empty entry, so the size counts the new page: the
      // 65537th page fails the check and its placeholder is erased, leaving at most kMaxPages
      // pages.
      if (m_pages.size() > kMaxPages) {
        m_pages.erase(a >> 12);
        ++ignored;
        continue;
      }
      page = std::make_unique<Page>();
    }
    page->bytes[a & 0xFFF] = data[i];
    page->written.set(a & 0xFFF);
    if (a == kSdramControlRegister && (data[i] & 0x01)) m_sdramReady = true;
  }
  return ignored;
}

std::vector<std::uint8_t> SimMemory::Read(std::uint32_t address, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    if (InSdram(a) && !m_sdramReady) {
      // Floating data lines: never the 0x00, 0xFF or mode value a host would
      // write and verify, and different on every read.
      m_garbageSeed = m_garbageSeed * 1664525u + 1013904223u;
      std::uint8_t g = static_cast<std::uint8_t>((m_garbageSeed >> 24) ^ a);
      if (g == 0x00 || g == 0xFF || g == kUpgradeMode) g ^= 0x24;
      out[i] = g;
      continue;
    }
    auto it = m_pages.find(a >> 12);
    out[i] = it == m_pages.end() ? 0 : it->second->bytes[a & 0xFFF];
  }
  return out;
}

bool SimMemory::Written(std::uint32_t address, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    auto it = m_pages.find(a >> 12);
    if (it == m_pages.end() || !it->second->written.test(a & 0xFFF)) return false;
  }
  return true;
}

}  // namespace stbsim
