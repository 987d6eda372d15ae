// `stbflash check`: the firmware file check with the chunk chain shown.
#pragma once

#include <cstdio>
#include <string>

#include "operations/firmware_listing.h"

namespace stbflash {

// Prints the listing and the boot-loader size on `out`, or "Wrong file!" on
// `err`; returns the exit status.
int RunCheckCommand(const std::string& path, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace stbflash
