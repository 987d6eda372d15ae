// The project file flashburn.ini: where the project's code goes, where the
// box is started, and which memory words are set before that.
//
// [Project] RunMode, InitMode (decimal), RunAddr (hex), ReadBufCodeAddr (hex,
// ignored), FileNum (decimal); [File0] .. [File<FileNum-1>] File (path), Type
// (hex), Addr (hex, only for Type 1); [AutoRun] memory-setting lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bringup/monitor_script.h"
#include "bringup/profile_reader.h"

namespace stbflash {

constexpr int kMaxProjectFiles = 30;
constexpr int kAutoRunLimit = 48;
// Longest path an entry holds; a longer resolved path fails the parse.
constexpr std::size_t kMaxProjectPath = 259;
// Longest value text read from the file; a longer value counts as missing.
constexpr std::size_t kMaxProjectValue = 299;
// Files placed here keep their own path; type-1 files anywhere else stand
// for the operator's firmware file.
constexpr std::uint32_t kHookFileAddress = 0xA0000200;

struct ProjectFileEntry {
  std::int32_t m_nType = 0;
  std::uint32_t m_nAddr = 0;
  std::string m_strPath;
};

struct ProjectRecord {
  std::int32_t m_nRunMode = 0;
  std::int32_t m_nInitMode = 0;
  std::int32_t m_nFileNum = 0;
  std::uint32_t m_nRunAddr = 0;
  ProjectFileEntry m_files[kMaxProjectFiles];
  CommandList m_autoRun;
};

// 0 when every required key was present, 1 at the first one missing (which
// includes a missing file). A FileNum above 30 is taken as 30. `fileName`
// is the operator's firmware file.
int ReadProjectFile(const std::string& projectPath, const std::string& fileName, ProjectRecord* record);
int ParseProject(const ProfileText& profile, const std::string& projectPath, const std::string& fileName,
                 ProjectRecord* record);

// Resolves a File value against the project file's folder. Values with a
// drive ("D:..."), network paths ("\\server\..."), and on this system paths
// starting with '/' stay as they are; anything else is put after the project
// file's drive and folder (backslashes become '/' when that folder is a
// POSIX one). False when the result is longer than kMaxProjectPath.
bool ResolveProjectPath(std::string* destination, std::string_view value, std::string_view projectPath);

}  // namespace stbflash
