#include "operations/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/regular_file.h"
#include "operations/firmware_check.h"
#include "protocol/transfer_commands.h"
#include "session/shared_state.h"

namespace {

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

ResultCode DownloadData() {
  RunObserver& events = Events();
  SharedState& state = Shared();
  events.OnStatus(RunStep::kDownload, "Start downloading ...");
  if (Session().g_bCancel.load()) return kUserCancel;

  std::uint64_t fileLength = 0;
  FileDescriptor file(OpenRegularFile(state.m_strFileName, O_RDONLY, &fileLength));
  if (file.get() < 0) {
    events.Ask("Can not open file!", "Error", kIconError, kMbOk);
    return kOpenFileError;
  }

  std::uint64_t offset = state.m_bIncludeBoot ? 0 : static_cast<std::uint64_t>(state.m_nBootChunkSize);
  // The boot-loader chunk was measured when the file was checked; a file
  // that has since shrunk below it has nothing sensible to send.
  if (state.m_nBootChunkSize < 0 || offset > fileLength) {
    events.Ask("Read file error!", "Error", kIconError, kMbOk);
    return kReadFileError;
  }
  std::uint64_t length = fileLength - offset;
  // The check refused longer files; this one has grown since.
  if (length > kMaxFirmwareLength) {
    events.Ask("Can not read file, not enough memory!", "Error", kIconNone, kMbOk);
    return kMallocError;
  }
  Session().g_nDownloadLength = static_cast<std::uint32_t>(length);

  std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[length ? length : 1]);
  if (!image) {
    events.Ask("Can not read file, not enough memory!", "Error", kIconNone, kMbOk);
    return kMallocError;
  }
  std::memset(image.get(), 0, length);
  if (!ReadFileAt(file.get(), image.get(), length, offset)) {
    events.Ask("Read file error!", "Error", kIconError, kMbOk);
    return kReadFileError;
  }

  // The bytes on the line: the image, or its compressed stream once the
  // compressor has taken it (the progress that follows counts the stream).
  events.OnProgress(RunStep::kDownload, 0, length);

  ResultCode result =
      TransferCommand(image.get(), Session().g_nDownloadLength, length, ShowTransferProgress, IsCancelRequested);
  if (result != kSuccess) return result;

  events.OnStepDone(RunStep::kDownload);
  // Cleared before the go-ahead is asked for: a Back (which sets the flag to
  // abandon the burn) must never be wiped out by this clear.
  Session().g_bCancel.store(0);
  events.OnBurnQuestion(kBurnQuestionText);
  return kSuccess;
}
