// The boot loader's frames and the synchronisation with it.
//
// After a reset the box's ROM loader takes byte-coded frames: Write block
// (0x40 + n, address, 2^n data bytes), Read block (0x30 + n, address; the box
// answers 2^n bytes) and Run (0x50, address). Addresses and data are
// little-endian. Only Read block and the sync byte 0x60 are answered.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/result_codes.h"

namespace stbflash {

struct BringupContext;  // bringup_state.h

constexpr std::uint8_t kFrameWriteBlock = 0x40;
constexpr std::uint8_t kFrameReadBlock = 0x30;
constexpr std::uint8_t kFrameRun = 0x50;
constexpr std::uint8_t kSyncByte = 0x60;
constexpr std::uint8_t kWakeByte = 0x42;
constexpr std::size_t kWakeBurstLength = 10;
// A block frame carries 2^n bytes with n at most 15.
constexpr std::uint32_t kMaxBlockLength = 65535;

// Word used by the memory test while synchronising with the loader image.
constexpr std::uint32_t kMemTestAddress = 0xBFE00000;

using BootFrame = std::array<std::uint8_t, 5>;
BootFrame MakeBootFrame(std::uint8_t code, std::uint32_t address);

// One frame of a block transfer: n (the frame carries 2^n bytes) and the
// offset of its bytes in the block.
struct BlockPiece {
  int m_nPower;
  std::uint32_t m_nOffset;
};
// Splits a length below 65536 into its powers of two, largest first; returns
// the count (at most 16). Lengths of 65536 or more give 0 pieces.
int SplitBlock(std::uint32_t length, BlockPiece (&pieces)[16]);

bool WriteTargetMemory(BringupContext& bringup, const void* data, std::uint32_t address, std::uint32_t length);
bool ReadTargetMemory(BringupContext& bringup, void* buffer, std::uint32_t address, std::uint32_t length);
bool RunTargetCode(BringupContext& bringup, std::uint32_t address);
bool CheckTargetMemory(BringupContext& bringup);
// 0, 6 (cancelled) or 16 (port could not be opened, or the line hung up
// while waiting for the box). Leaves the port open in every case but an
// open failure.
ResultCode SyncTarget(BringupContext& bringup);

}  // namespace stbflash
