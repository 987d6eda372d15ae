// The fixed waits of the host: between the boot loader's frames, before the
// protocol handshake and wherever the box needs time before it listens.
#pragma once

#include <cstdint>

namespace stbflash {

void SleepMs(std::uint32_t ms);

}  // namespace stbflash
