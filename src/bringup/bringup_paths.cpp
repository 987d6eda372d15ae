#include "bringup/bringup_paths.h"

#include <sys/stat.h>

#include "session/shared_state.h"

std::string ProjectFilePath(std::string_view name) {
  const std::string dir = ProjectDirectory();
  std::string path;
  path.reserve(dir.size() + name.size() + 2);
  path.append(dir.empty() ? std::string_view(".") : std::string_view(dir));
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
