// Runs a program from an argument vector (never through a shell) and waits
// for it. Its standard output goes to `outPath` (created or emptied), its
// standard error to /dev/null. Returns the exit status, or -1 when it did
// not start or did not exit normally. The program is looked up in PATH
// unless args[0] holds a slash.
//
//   EXPECT_EQ(stbtest::RunProgram({"xz", "-d", "-c", dir / "a.lzma"}, dir / "a"), 0);
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace stbtest {

inline int RunProgram(const std::vector<std::string>& args, const std::string& outPath) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace stbtest
