// Verify after burn: read the flash back and compare the range the burn
// wrote with the image that was sent.
//
// The box has no command that reads a range, so this is a whole data dump
// ("dump 0 0") into the dump's 8 MiB buffer: at 115200 bit/s that is about
// 850 s for a full 8 MiB flash, less where the flash is erased (the box sends
// all-0xFF packets blank, without their data).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace stbflash {

struct OperationContext;  // operation_context.h

// The flash offset of the first byte of flash[address .. address + size of
// `image`) that differs from the image; when `flash` ends before that range
// does and what it holds agrees, the offset where it ends (the range's start
// when it ends before it). Empty when the range holds the image.
std::optional<std::uint32_t> FirstFlashDifference(std::span<const std::uint8_t> flash, std::uint32_t address,
                                                  std::span<const std::uint8_t> image);

// Dumps the flash (status and progress as the dump's), compares it with
// `image` at `address` and says OnVerified when they agree. Returns the
// failure text for the run, or an empty text when the flash holds the image.
// The box is not rebooted here.
std::string VerifyFlash(OperationContext& op, std::uint32_t address, std::span<const std::uint8_t> image);

// "Verify failed at 0x%08X."
std::string VerifyFailureText(std::uint32_t offset);

}  // namespace stbflash
