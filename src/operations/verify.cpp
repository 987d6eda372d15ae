/*
 * Reads back the whole flash from offset 0 through DumpCommand and locates the first byte where
 * the burned range differs from the image. VerifyFlash turns that offset into the run's failure
 * text.
 */
#include "operations/verify.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "operations/operation_context.h"
#include "protocol/transfer_commands.h"
#include "session/shared_state.h"

namespace stbflash {

std::optional<std::uint32_t> FirstFlashDifference(std::span<const std::uint8_t> flash, std::uint32_t address,
                                                  std::span<const std::uint8_t> image) {
  // The sums are 64-bit, so address plus image size cannot wrap.
  const std::uint64_t end = std::uint64_t{address} + image.size();
  const std::uint64_t covered = std::min<std::uint64_t>(flash.size(), end);
  if (covered > address) {
    const auto held = flash.subspan(address, static_cast<std::size_t>(covered - address));
    const auto diff = std::mismatch(held.begin(), held.end(), image.begin());
    if (diff.first != held.end()) return static_cast<std::uint32_t>(address + (diff.first - held.begin()));
  }
  // A short dump is reported where it ends. With 100 flash bytes, address 90 and a 20-byte image,
  // a match gives 100. With address 120, nothing is compared and the result is 120.
  if (covered < end) return static_cast<std::uint32_t>(std::max<std::uint64_t>(covered, address));
  return std::nullopt;
}

std::string VerifyFailureText(std::uint32_t offset) {
  char text[48];
  std::snprintf(text, sizeof text, "Verify failed at 0x%08X.", offset);
  return text;
}

std::string VerifyFlash(OperationContext& op, std::uint32_t address, std::span<const std::uint8_t> image) {
  RunObserver& events = op.session.Observer();
  events.OnStatus(RunStep::kDump, "Verifying flash ...");
  std::unique_ptr<std::uint8_t[]> flash(new (std::nothrow) std::uint8_t[kDumpBufferSize]);
  if (!flash) return "Verify failed: can not allocate memory!";

  events.OnProgress(RunStep::kDump, 0, kDumpProvisionalTotal);
  std::uint32_t length = 0;
  // length receives how many bytes the dump produced; only those are compared.
  const ResultCode result = DumpCommand(op.channel, flash.get(), kDumpBufferSize, &length,
                                        op.Progress(&RunSession::ShowDumpProgress), op.CancelPoll(), 0, 0);
  if (result == kUserCancel) return "User cancel verifying.";
  if (result != kSuccess) return "Verify failed: can not dump flash!";

  if (const auto at = FirstFlashDifference(std::span(flash.get(), length), address, image))
    return VerifyFailureText(*at);
  events.OnVerified();
  return {};
}

}  // namespace stbflash
