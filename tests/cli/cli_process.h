// Runs the real stbflash binary as a child process: arguments, text on its
// standard input, signals on demand, and its exit status and output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace stbtest {

struct CliResult {
  int status = -1;  // exit status; -1 when it did not end in time (then killed)
  std::string out, err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CliProcess {
 public:
  // `dir` receives the child's stdout/stderr files. `input` goes to its
  // standard input, which is then closed. With `errFd`, its standard error
  // is that descriptor instead (a terminal's, say); with `outFd`, its
  // standard output (a pipe, say).
  CliProcess(const std::string& binary, std::vector<std::string> args, const std::string& dir,
             const std::string& input = "", int errFd = -1, int outFd = -1)
      : m_outPath(dir + "/stbflash.out." + std::to_string(++Counter())),
        m_errPath(dir + "/stbflash.err." + std::to_string(Counter())) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (outFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with default signal handling and nothing blocked,
    // whatever the test runner does.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, binary.c_str(), &actions, &attr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    if (!input.empty()) {
      [[maybe_unused]] ssize_t n = write(in[1], input.data(), input.size());
    }
    close(in[1]);
  }

  ~CliProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  void Interrupt() const { Signal(SIGINT); }
  void Signal(int signal) const {
    if (m_pid > 0) kill(m_pid, signal);
  }
  std::string Err() const { return ReadText(m_errPath); }

  // Waits for the end; after `timeoutMs` the child is killed and the status
  // is -1.
  CliResult Wait(int timeoutMs) {
    CliResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0) {
      int status = 0;
      pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_pid = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.out = ReadText(m_outPath);
    result.err = ReadText(m_errPath);
    return result;
  }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  std::string m_outPath, m_errPath;
  pid_t m_pid = -1;
};

}  // namespace stbtest
