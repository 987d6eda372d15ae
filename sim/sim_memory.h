// The box's memory as the boot loader sees it: a sparse 32-bit space.
//
// Memory map of the simulated box:
//   0xA0000000 .. 0xA3FFFFFF  SDRAM (64 MiB). Until SDRAM is set up, writes
//                             are ignored and reads return garbage.
//   0xA0000100                upgrade-mode byte (0x51 = upgrade mode)
//   0xB8000000                SDRAM controller enable register: a write that
//                             sets bit 0 of its low byte sets SDRAM up
//   0xB8033000                SDRAM set-up image: running code placed here
//                             sets SDRAM up and returns to the loader
//   0xBFE00000                loader test word (plain RAM)
//   0xBFE00800                loader image: running code placed here sets
//                             SDRAM up; the image then serves the same frames
// Everything else is plain RAM that reads 0 until written.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace stbsim {

constexpr std::uint32_t kSdramBase = 0xA0000000u;
constexpr std::uint32_t kSdramSize = 0x04000000u;
constexpr std::uint32_t kModeByteAddress = 0xA0000100u;
constexpr std::uint8_t kUpgradeMode = 0x51;
constexpr std::uint32_t kSdramControlRegister = 0xB8000000u;
constexpr std::uint32_t kSdramImageAddress = 0xB8033000u;
constexpr std::uint32_t kLoaderTestWord = 0xBFE00000u;
constexpr std::uint32_t kLoaderImageAddress = 0xBFE00800u;

class SimMemory {
 public:
  // After a reset: nothing written, SDRAM not set up.
  void Reset();
  // Stores the bytes (those in SDRAM only once it is set up). Returns how
  // many bytes were ignored. A write to the controller register that sets
  // bit 0 sets SDRAM up.
  std::size_t Write(std::uint32_t address, std::span<const std::uint8_t> data);
  std::vector<std::uint8_t> Read(std::uint32_t address, std::size_t count);
  bool SdramReady() const { return m_sdramReady; }
  void SetSdramReady() { m_sdramReady = true; }
  // True when the `count` bytes at `address` were all written since reset.
  bool Written(std::uint32_t address, std::size_t count) const;
  static bool InSdram(std::uint32_t address) { return address - kSdramBase < kSdramSize; }
  // Writes beyond this many 4 KiB pages are ignored (a runaway host cannot
  // make the simulator take the whole address space).
  static constexpr std::size_t kMaxPages = 65536;

 private:
  struct Page {
    std::array<std::uint8_t, 4096> bytes{};
    std::bitset<4096> written;
  };
  std::unordered_map<std::uint32_t, std::unique_ptr<Page>> m_pages;
  bool m_sdramReady = false;
  std::uint32_t m_garbageSeed = 0x9E3779B9u;
};

}  // namespace stbsim
