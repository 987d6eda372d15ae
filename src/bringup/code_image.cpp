#include "bringup/code_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "base/regular_file.h"
#include "bringup/boot_loader.h"
#include "bringup/bringup_paths.h"
#include "bringup/bringup_state.h"
#include "bringup/bringup_timing.h"
#include "link/serial_port.h"

namespace stbflash {

namespace {

// The whole file, or nothing when it is missing, too large or cannot be read
// in full (a short read must not send whatever the buffer held).
bool ReadImage(const std::string& path, std::unique_ptr<std::uint8_t[]>* image, std::uint32_t* size) {
  std::uint64_t length = 0;
  const int fd = OpenRegularFile(path, O_RDONLY, &length);
  if (fd < 0) return false;
  std::unique_ptr<std::uint8_t[]> buffer;
  if (length <= kMaxCodeImageSize) buffer.reset(new (std::nothrow) std::uint8_t[length + 1]);
  const bool read = buffer && ReadFileAt(fd, buffer.get(), length, 0);
  close(fd);
  if (!read) return false;
  *image = std::move(buffer);
  *size = static_cast<std::uint32_t>(length);
  return true;
}

}  // namespace

ResultCode LoadCodeImage(BringupContext& bringup, const char* fileName, std::uint32_t loadAddress,
                         std::uint32_t probeAddress) {
  std::unique_ptr<std::uint8_t[]> image;
  std::uint32_t size = 0;
  if (!ReadImage(ProjectFilePath(bringup.session.state.m_strProjectDir, fileName), &image, &size))
    return kLoadSdramError;

  for (std::uint32_t offset = 0; offset < size; offset += kImagePieceSize) {
    const std::uint32_t piece = std::min(kImagePieceSize, size - offset);
    if (!WriteTargetMemory(bringup, image.get() + offset, loadAddress + offset, piece)) return kLoadSdramError;
  }
  if (!RunTargetCode(bringup, loadAddress)) return kLoadSdramError;
  bringup.timing.Pause(bringup.timing.m_nImageRunMs);

  // Exercise the fresh SDRAM once: write the image's first bytes, read them
  // back. Neither outcome is judged here; the project download's read-backs
  // notice a box that stopped answering.
  WriteTargetMemory(bringup, image.get(), probeAddress, std::min(kImagePieceSize, size));
  PortPurgeInput(bringup.Port());
  std::uint8_t probe[kImagePieceSize];
  ReadTargetMemory(bringup, probe, probeAddress, kImagePieceSize);
  bringup.timing.Pause(bringup.timing.m_nProbeSettleMs);
  return kSuccess;
}

}  // namespace stbflash
