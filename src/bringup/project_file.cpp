/*
 * Reads the project profile into a ProjectRecord in a fixed order: the required [Project] keys,
 * then a [FileN] section for each of FileNum files, then the [AutoRun] command list. Every key is
 * read through ReadValue, and the decimal and hex readers count over-long text, no digits and the
 * -1 or ffffffff default as missing. A required key that is missing makes ParseProject return 1 at
 * once, and the fields already filled stay in the record. File paths are resolved against the
 * project file's drive and folder.
 */
#include "bringup/project_file.h"

#include <optional>

#include "bringup/field_scan.h"

namespace stbflash {

namespace {

// An absent key reads back as this text, so the decimal reader sees -1 and reports the key as
// missing.
constexpr std::string_view kMissing = "-1";

// The value text of a key, or nullopt when it is too long to be read whole.
std::optional<std::string_view> ReadValue(const ProfileText& profile, std::string_view section, std::string_view key) {
  std::string_view value = profile.ValueOr(section, key, kMissing);
  if (value.size() > kMaxProjectValue) return std::nullopt;
  return value;
}

// A required decimal key; -1, no digits or too long all count as missing.
std::optional<std::int32_t> ReadDecimalKey(const ProfileText& profile, std::string_view section, std::string_view key) {
  std::optional<std::string_view> text = ReadValue(profile, section, key);
  if (!text) return std::nullopt;
  std::optional<std::int32_t> value = ScanDecimal(*text);
  if (!value || *value == -1) return std::nullopt;
  return value;
}

// A required hexadecimal key; ffffffff (or -1) counts as missing.
std::optional<std::uint32_t> ReadHexKey(const ProfileText& profile, std::string_view section, std::string_view key) {
  std::optional<std::string_view> text = ReadValue(profile, section, key);
  if (!text) return std::nullopt;
  std::optional<std::uint32_t> value = ScanHex(*text);
  if (!value || *value == 0xFFFFFFFFu) return std::nullopt;
  return value;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Drive ("C:") and folder (through the last separator) of a path, split the
// way the Windows path splitter does.
void SplitDriveAndFolder(std::string_view path, std::string_view* drive, std::string_view* folder,
                         std::string_view* name) {
  *drive = (path.size() >= 2 && path[1] == ':') ? path.substr(0, 2) : std::string_view();
  // Example: "C:\proj\flashburn.ini" gives drive "C:", rest "\proj\flashburn.ini", and cut ends
  // just after the last separator, giving folder "\proj\" and name "flashburn.ini".
  std::string_view rest = path.substr(drive->size());
  std::size_t cut = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (IsSeparator(rest[i])) cut = i + 1;
  }
  *folder = rest.substr(0, cut);
  *name = rest.substr(cut);
}

}  // namespace

bool ResolveProjectPath(std::string* destination, std::string_view value, std::string_view projectPath) {
  std::string_view drive, folder, name;
  SplitDriveAndFolder(value, &drive, &folder, &name);
  std::string resolved;
  // A drive, a leading "\\" or a leading '/' means the value is already absolute. Otherwise, for
  // project "/home/x/flashburn.ini", the value "bin\app.bin" becomes "/home/x/bin/app.bin".
  if (!drive.empty() || folder.substr(0, 2) == "\\\\" || value.substr(0, 1) == "/") {
    resolved = value;
  } else {
    std::string_view projectDrive, projectFolder, projectName;
    SplitDriveAndFolder(projectPath, &projectDrive, &projectFolder, &projectName);
    resolved.append(projectDrive).append(projectFolder);
    std::string tail(value);
    // A project written on Windows names its files with backslashes; in a
    // POSIX folder they have to become '/' to be found.
    if (projectDrive.empty() && !projectFolder.empty() && projectFolder.back() == '/') {
      for (char& c : tail) {
        if (c == '\\') c = '/';
      }
    }
    resolved += tail;
  }
  // On failure *destination is left as it was.
  if (resolved.size() > kMaxProjectPath) return false;
  *destination = std::move(resolved);
  return true;
}

int ParseProject(const ProfileText& profile, const std::string& projectPath, const std::string& fileName,
                 ProjectRecord* record) {
  const std::optional<std::int32_t> runMode = ReadDecimalKey(profile, "Project", "RunMode");
  if (!runMode) return 1;
  record->m_nRunMode = *runMode;
  const std::optional<std::int32_t> initMode = ReadDecimalKey(profile, "Project", "InitMode");
  if (!initMode) return 1;
  record->m_nInitMode = *initMode;
  const std::optional<std::uint32_t> runAddr = ReadHexKey(profile, "Project", "RunAddr");
  if (!runAddr) return 1;
  record->m_nRunAddr = *runAddr;
  ReadHexKey(profile, "Project", "ReadBufCodeAddr");  // read and not used
  const std::optional<std::int32_t> fileNum = ReadDecimalKey(profile, "Project", "FileNum");
  if (!fileNum) return 1;
  // A FileNum above kMaxProjectFiles is cut down to it, so m_files is never indexed past its end.
  record->m_nFileNum = *fileNum > kMaxProjectFiles ? kMaxProjectFiles : *fileNum;

  for (int n = 0; n < record->m_nFileNum; ++n) {
    const std::string section = "File" + std::to_string(n);
    ProjectFileEntry& entry = record->m_files[n];
    const std::optional<std::string_view> file = ReadValue(profile, section, "File");
    if (!file || !ResolveProjectPath(&entry.m_strPath, *file, projectPath)) return 1;
    const std::optional<std::uint32_t> type = ReadHexKey(profile, section, "Type");
    if (!type) return 1;
    entry.m_nType = static_cast<std::int32_t>(*type);
    // Only type 1 reads an Addr key; other types get 0xFFFFFFFF and need no Addr.
    if (entry.m_nType != 1) {
      entry.m_nAddr = 0xFFFFFFFF;
      continue;
    }
    const std::optional<std::uint32_t> addr = ReadHexKey(profile, section, "Addr");
    if (!addr) return 1;
    entry.m_nAddr = *addr;
    // The path must still resolve, and fit in kMaxProjectPath, before it is replaced by the
    // operator's firmware file.
    if (entry.m_nAddr != kHookFileAddress) entry.m_strPath = fileName;
  }

  // The result is not checked, so [AutoRun] never fails the parse.
  ReadCommandListFrom(profile, "AutoRun", &record->m_autoRun, kAutoRunLimit);
  return 0;
}

int ReadProjectFile(const std::string& projectPath, const std::string& fileName, ProjectRecord* record) {
  return ParseProject(ProfileText::Load(projectPath), projectPath, fileName, record);
}

}  // namespace stbflash
