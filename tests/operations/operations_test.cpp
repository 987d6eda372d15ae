// The operations' own file handling, without a box: the firmware file read
// by the download and the dump file's safe save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "operations/download.h"
#include "operations/dump.h"
#include "operations/dump_file.h"
#include "operations/operation_context.h"
#include "session/run_observer.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/recording_observer.h"
#include "support/run_pieces.h"

using namespace stbflash;

namespace stbtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OperationFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

  PrivateDir m_dir;
};

TEST_F(OperationFilesTest, DownloadFileFailuresShowTheirMessageBox) {
  // 1000 bytes, shorter than the 4096-byte boot chunk the last case claims.
  ASSERT_TRUE(WriteBytes(m_dir / "short.bin", Bytes(1000, 0x5A)));
  std::filesystem::create_directory(m_dir / "folder");
  struct Case {
    const char* name;
    std::string file;
    int bootChunkSize;
    ResultCode result;
    const char* text;
    int icon;
  } cases[] = {
      {"missing file", m_dir / "missing.bin", 0, kOpenFileError, "Can not open file!", kIconError},
      {"a folder", m_dir / "folder", 0, kOpenFileError, "Can not open file!", kIconError},
      // The file shrank below the boot-loader chunk measured by the check.
      {"shorter than the boot loader", m_dir / "short.bin", 4096, kReadFileError, "Read file error!", kIconError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingObserver events;
    OperationPieces pieces;
    pieces.session.observer.store(&events);
    pieces.session.state.m_strFileName = c.file;
    pieces.session.state.m_nBootChunkSize = c.bootChunkSize;
    OperationContext op = pieces.Context();

    // Each failure must ask exactly one Error question and show only the starting status, with no
    // progress.
    EXPECT_EQ(DownloadData(op), c.result);

    std::vector<RunEvent> asked = events.Questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, c.text);
    EXPECT_EQ(asked[0].caption, "Error");
    EXPECT_EQ(asked[0].icon, c.icon);
    EXPECT_EQ(events.Statuses(RunStep::kDownload), std::vector<std::string>{"Start downloading ..."});
    EXPECT_TRUE(events.Progress(RunStep::kDownload).empty()) << "no transfer began";
  }
}

TEST_F(OperationFilesTest, DownloadAndDumpStopAtOnceWhenCancelled) {
  RecordingObserver events;
  OperationPieces pieces;
  pieces.session.observer.store(&events);
  // With the cancel flag set, neither operation touches the missing file or asks a question.
  pieces.session.m_bCancel = 1;
  pieces.session.state.m_strFileName = m_dir / "missing.bin";
  OperationContext op = pieces.Context();

  EXPECT_EQ(DownloadData(op), kUserCancel);
  EXPECT_EQ(DumpFlash(op), kUserCancel);
  EXPECT_TRUE(events.Questions().empty());
}

TEST_F(OperationFilesTest, DumpFileReplacesTheDestinationOnlyWhenCommitted) {
  std::string out = m_dir / "dump.bin";
  ASSERT_TRUE(WriteBytes(out, Bytes(5000, 0x11)));
  // 0640 is set so the check below can see the replacement keep it.
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  Bytes data(3000, 0x77);
  {
    // The writer holds the data apart from the destination until Commit. The listing afterwards
    // shows only dump.bin, so nothing else is left in the folder.
    DumpFileWriter file;
    ASSERT_TRUE(file.Open(out));
    ASSERT_TRUE(file.Write(data.data(), data.size()));
    // Until the commit the old file is untouched.
    EXPECT_EQ(ReadFile(out), Bytes(5000, 0x11));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadFile(out), data);
  struct stat info {};
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replacement keeps the old file's permissions";
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"dump.bin"});
}

// Destroying the writer without Commit removes what it wrote, and no destination is created.
TEST_F(OperationFilesTest, AbandonedDumpFileLeavesNothingBehind) {
  std::string out = m_dir / "dump.bin";
  {
    DumpFileWriter file;
    ASSERT_TRUE(file.Open(out));
    ASSERT_TRUE(file.Write("abc", 3));
  }
  EXPECT_TRUE(m_dir.Names().empty());
}

// Committing through a link replaces the link's target; the link itself stays a link.
TEST_F(OperationFilesTest, DumpFileWritesThroughASymbolicLink) {
  std::filesystem::create_directory(m_dir / "real");
  std::string target = m_dir / "real/dump.bin";
  ASSERT_TRUE(WriteBytes(target, Bytes(10, 0)));
  std::filesystem::create_symlink(target, m_dir / "link.bin");
  DumpFileWriter file;
  ASSERT_TRUE(file.Open(m_dir / "link.bin"));
  ASSERT_TRUE(file.Write("xyz", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFile(target), (Bytes{'x', 'y', 'z'}));
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir / "link.bin"));
}

TEST_F(OperationFilesTest, DumpFileRefusesDestinationsItCannotWrite) {
  std::filesystem::create_directory(m_dir / "folder");
  std::string readOnly = m_dir / "read-only.bin";
  ASSERT_TRUE(WriteBytes(readOnly, Bytes(4, 0)));
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  struct Case {
    const char* name;
    std::string path;
    // When set, the case is skipped for root, whose open would succeed.
    bool needsNonRoot;  // root writes to write-protected files anyway
  } cases[] = {
      {"empty name", "", false},
      {"missing folder", m_dir / "missing/dump.bin", false},
      {"a folder", m_dir / "folder", false},
      {"name ending in a slash", m_dir / "dump/", false},
      {"write-protected file", readOnly, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // geteuid() of 0 means root, for whom write protection does not stop the open.
    if (c.needsNonRoot && geteuid() == 0) continue;
    DumpFileWriter file;
    EXPECT_FALSE(file.Open(c.path));
  }
  // Failed opens leave only what the test made itself.
  EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"folder", "read-only.bin"}));
}

}  // namespace
}  // namespace stbtest
