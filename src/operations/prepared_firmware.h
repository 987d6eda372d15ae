// The firmware image of an upgrade, read and compressed while the box comes
// up.
//
// Bring-up takes seconds (synchronisation, SDRAM set-up, the project's code
// over the loader at the line rate); compressing an 8 MiB image takes about
// as long. Done on a thread of its own from the run's start, the download
// can begin the moment the serial test ends. The stream is exactly what the
// transfer's own compression would send ("transfer -z SIZE COMPRESSED").
//
// One object can serve several runs that send the same file: it is read
// and compressed once. It is immutable once ready, so runs on other threads
// share it through a std::shared_ptr<const PreparedFirmware>.
//
//   auto firmware = std::make_shared<PreparedFirmware>(FirmwareSourceOf(run.Settings()));
//   ... later, on the worker ...
//   if (firmware->Wait(cancel) == kSuccess) send firmware->LineBytes()
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "base/result_codes.h"
#include "operations/compression.h"
#include "session/shared_state.h"

namespace stbflash {

// Which bytes of which file go down the line, and how.
struct FirmwareSource {
  std::string path;
  // Where the image starts in the file: the boot-loader chunk's end, or 0
  // when the boot loader goes too. Negative: not measured (a read error).
  std::int64_t offset = 0;
  bool compress = true;
  bool operator==(const FirmwareSource&) const = default;
};

// The run's choices: m_strFileName, m_bIncludeBoot with m_nBootChunkSize,
// m_bCompress.
FirmwareSource FirmwareSourceOf(const SharedState& settings);
// Where the image goes in the flash: 0 with the boot loader, else past its
// chunk, where the file's image starts.
std::uint32_t FlashAddressOf(const SharedState& settings);

class PreparedFirmware {
 public:
  // Starts reading and compressing at once, on a thread of its own.
  explicit PreparedFirmware(FirmwareSource source);
  // Stops the work (within about 0.1 s) and waits for its thread.
  ~PreparedFirmware();
  PreparedFirmware(const PreparedFirmware&) = delete;
  PreparedFirmware& operator=(const PreparedFirmware&) = delete;

  const FirmwareSource& Source() const { return m_source; }

  // Stops the work; a preparation already finished keeps its result.
  void Cancel();

  // Waits until the image is ready, asking `cancel` (if given) every 100 ms.
  // 0; 6 when `cancel` returned 1 or the work was cancelled first; 18 the file
  // does not open; 19 the image is too large or there is no memory for it;
  // 20 the file cannot be read (or is shorter than the offset). Thread-safe.
  ResultCode Wait(CancelFn cancel) const;

  // Valid once Wait has returned 0.
  // The image as read from the file: what the flash holds after the burn.
  std::span<const std::uint8_t> Image() const { return {m_image.get(), m_imageLength}; }
  // What goes on the line: the LZMA-alone stream, or the image itself when
  // compression was not asked for or did not make it smaller.
  std::span<const std::uint8_t> LineBytes() const {
    return m_compressed ? std::span<const std::uint8_t>(m_stream.bytes.get(), m_stream.length) : Image();
  }
  bool Compressed() const { return m_compressed; }

 private:
  ResultCode Prepare();

  const FirmwareSource m_source;
  std::unique_ptr<std::uint8_t[]> m_image;
  std::uint32_t m_imageLength = 0;
  LzmaStream m_stream;
  bool m_compressed = false;

  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_ready;
  bool m_done = false;
  ResultCode m_result = kSuccess;
  std::thread m_thread;
};

// What one run keeps of its firmware.
struct FirmwareRunState {
  // Handed in by the front end, shared with other runs; wins over `own`.
  std::shared_ptr<const PreparedFirmware> given;
  // Prepared by the run itself as it started.
  std::shared_ptr<PreparedFirmware> own;
  // The one the last download sent: the verify compares the flash with it.
  std::shared_ptr<const PreparedFirmware> sent;
};

}  // namespace stbflash
