#include "operations/prepared_firmware.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>

#include "base/regular_file.h"
#include "operations/firmware_check.h"

namespace stbflash {

namespace {

// How often a waiting download looks at the run's cancel.
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

FirmwareSource FirmwareSourceOf(const SharedState& settings) {
  FirmwareSource source;
  source.path = settings.m_strFileName;
  source.offset = settings.m_bIncludeBoot ? 0 : settings.m_nBootChunkSize;
  source.compress = settings.m_bCompress != 0;
  return source;
}

std::uint32_t FlashAddressOf(const SharedState& settings) {
  return settings.m_bIncludeBoot ? 0 : static_cast<std::uint32_t>(settings.m_nBootChunkSize);
}

PreparedFirmware::PreparedFirmware(FirmwareSource source) : m_source(std::move(source)) {
  m_thread = std::thread([this] {
    const ResultCode result = Prepare();
    {
      std::lock_guard lock(m_mutex);
      m_result = result;
      m_done = true;
    }
    m_ready.notify_all();
  });
}

PreparedFirmware::~PreparedFirmware() {
  Cancel();
  m_thread.join();
}

void PreparedFirmware::Cancel() { m_stop.store(true); }

ResultCode PreparedFirmware::Wait(CancelFn cancel) const {
  std::unique_lock lock(m_mutex);
  while (!m_ready.wait_for(lock, kCancelPoll, [this] { return m_done; })) {
    if (cancel && cancel() == 1) return kUserCancel;
  }
  return m_result;
}

ResultCode PreparedFirmware::Prepare() {
  std::uint64_t fileLength = 0;
  FileDescriptor file(OpenRegularFile(m_source.path, O_RDONLY, &fileLength));
  if (file.get() < 0) return kOpenFileError;
  // The boot-loader chunk was measured when the file was checked; a file
  // that has since shrunk below it has nothing sensible to send.
  if (m_source.offset < 0 || static_cast<std::uint64_t>(m_source.offset) > fileLength) return kReadFileError;
  const std::uint64_t offset = static_cast<std::uint64_t>(m_source.offset);
  const std::uint64_t length = fileLength - offset;
  // The check refused longer files; this one has grown since.
  if (length > kMaxFirmwareLength) return kMallocError;

  m_image.reset(new (std::nothrow) std::uint8_t[length ? length : 1]);
  if (!m_image) return kMallocError;
  if (!ReadFileAt(file.get(), m_image.get(), length, offset)) return kReadFileError;
  m_imageLength = static_cast<std::uint32_t>(length);
  if (m_stop.load()) return kUserCancel;

  if (!m_source.compress || length == 0) return kSuccess;
  // The stream may be as long as the image, never longer: otherwise the
  // image goes as it is.
  LzmaStream stream;
  const ResultCode result =
      EncodeLzmaAlone(m_image.get(), length, length, &stream, [this] { return m_stop.load() ? 1 : 0; });
  if (result == kUserCancel) return kUserCancel;
  if (result != kSuccess) return kSuccess;
  // The encoder's buffer holds room for the whole image; keep only the
  // stream, since a shared image lives as long as the runs that use it.
  m_stream.bytes.reset(new (std::nothrow) std::uint8_t[stream.length]);
  if (m_stream.bytes) {
    std::memcpy(m_stream.bytes.get(), stream.bytes.get(), stream.length);
  } else {
    m_stream.bytes = std::move(stream.bytes);
  }
  m_stream.length = stream.length;
  m_compressed = true;
  return kSuccess;
}

}  // namespace stbflash
