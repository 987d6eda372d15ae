/*
 * Works out the project directory and the paths of its files. ChooseProjectFolder decides between
 * the program's folder and the user's configuration folder. The private CurrentChoice applies that
 * choice to the running program and this process's environment, unless the operator named a
 * folder, which then wins outright. ProjectDirectory, ProjectFoldersLookedIn and ProjectFilePath
 * each make the choice afresh on every call, so a change to the environment or to the folders
 * shows at the next call.
 */
#include "bringup/bringup_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "session/shared_state.h"

namespace stbflash {

namespace {

// An empty dir becomes "." and a slash is added only when dir lacks one: Join("", "a") is "./a",
// Join("/", "a") is "/a", Join("/home/u", "a") is "/home/u/a".
std::string Join(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + name.size() + 2);
  path.append(dir.empty() ? std::string_view(".") : dir);
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

ProjectFolderChoice CurrentChoice(const std::string& named) {
  // A named folder is taken as is and is the only folder reported as looked in.
  if (!named.empty()) return {named, {named}};
  return ChooseProjectFolder(ProgramFolder(), UserProjectFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
}

}  // namespace

ProjectFolderChoice ChooseProjectFolder(const std::string& programDir, const std::string& userDir) {
  if (userDir.empty() || userDir == programDir || FileExists(Join(programDir, kProjectFileName)))
    return {programDir, {programDir}};
  if (DirectoryExists(userDir)) return {userDir, {programDir, userDir}};
  return {programDir, {programDir, userDir}};
}

std::string UserProjectFolder(const char* xdgConfigHome, const char* home) {
  // The base directory rules: a relative XDG_CONFIG_HOME is invalid and
  // ignored.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return Join(xdgConfigHome, "stbflash");
  if (home != nullptr && home[0] == '/') return Join(Join(home, ".config"), "stbflash");
  return {};
}

std::string ProgramFolder() {
  char path[4096];
  // readlink adds no NUL, so n alone marks the end of the text. "/usr/bin/stbflash" gives
  // "/usr/bin", and "/stbflash" gives "/".
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string ProjectDirectory(const std::string& named) { return CurrentChoice(named).folder; }

std::string ProjectFoldersLookedIn(const std::string& named) {
  std::string text;
  for (const std::string& folder : CurrentChoice(named).lookedIn)
    text.append(text.empty() ? "" : " or ").append(folder);
  return text;
}

std::string ProjectFilePath(const std::string& named, std::string_view name) {
  return Join(ProjectDirectory(named), name);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string FolderAccessProblem(const std::string& folder) {
  struct stat info {};
  // A stat refused with EACCES means a folder on the way may not be searched; any other failure,
  // such as a missing folder, reports nothing.
  if (stat(folder.c_str(), &info) != 0) return errno == EACCES ? "permission denied" : "";
  if (S_ISDIR(info.st_mode) && faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES)
    return "permission denied";
  return {};
}

}  // namespace stbflash
