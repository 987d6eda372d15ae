// Running a code image on the box through the boot loader: sdram.abs (SDRAM
// set-up, at 0xB8033000) or NURM_SW1.abs (loader image, at 0xBFE00800).
// The image is a raw memory image copied byte for byte to its load address.
#pragma once

#include <cstdint>

#include "base/result_codes.h"

namespace stbflash {

struct BringupContext;  // bringup_state.h

constexpr std::uint32_t kSdramImageAddress = 0xB8033000;
constexpr std::uint32_t kLoaderImageAddress = 0xBFE00800;
constexpr std::uint32_t kSdramProbeAddress = 0xA0000108;
constexpr std::uint32_t kImagePieceSize = 128;
// Far beyond any set-up image; keeps a wrong file from being sent for hours.
constexpr std::uint64_t kMaxCodeImageSize = 16u << 20;

// Uploads ProjectDirectory()/fileName in 128-byte pieces, starts it, waits
// while it runs, then writes and reads back 128 bytes at probeAddress (no
// more than the image holds is written). 0, or 15 for every failure.
ResultCode LoadCodeImage(BringupContext& bringup, const char* fileName, std::uint32_t loadAddress,
                         std::uint32_t probeAddress);

}  // namespace stbflash
