// The files of a project, all kept together in the project directory, and
// where that directory is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stbflash {

constexpr const char* kProjectFileName = "flashburn.ini";
constexpr const char* kSdramScriptName = "sdram.ini";
constexpr const char* kSdramImageName = "sdram.abs";
constexpr const char* kLoaderImageName = "NURM_SW1.abs";

// The project directory when no folder was named, and the folders looked in
// to choose it, in order. An installed program lives in bin/, where no
// project belongs, so the program's own folder is taken only when it holds
// flashburn.ini; else the user's folder (userDir) when it exists; else the
// program's folder again, so that the missing files are reported there.
struct ProjectFolderChoice {
  std::string folder;
  std::vector<std::string> lookedIn;
};
ProjectFolderChoice ChooseProjectFolder(const std::string& programDir, const std::string& userDir);

// The user's project folder: $XDG_CONFIG_HOME/stbflash, or
// $HOME/.config/stbflash when XDG_CONFIG_HOME is unset, empty or relative;
// empty when neither gives an absolute folder. It need not exist.
std::string UserProjectFolder(const char* xdgConfigHome, const char* home);
// The folder of the running program.
std::string ProgramFolder();

// The folder the operator named (a run's m_strProjectDir) when not empty,
// else ChooseProjectFolder's choice for this program and this user's
// environment.
std::string ProjectDirectory(const std::string& named);
// The folders ProjectDirectory(named) looked in, for a message naming them:
// "A", or "A or B".
std::string ProjectFoldersLookedIn(const std::string& named);

// ProjectDirectory(named) joined with `name`.
std::string ProjectFilePath(const std::string& named, std::string_view name);
bool FileExists(const std::string& path);
// Why the files in `folder` cannot be reached ("permission denied": the
// folder, or one above it, may not be searched by this user); empty when
// they can, or when the folder does not exist.
std::string FolderAccessProblem(const std::string& folder);

}  // namespace stbflash
