/*
 * Runs the stbsim binary as a child process, with its link, flash and trace files in a working
 * directory, and gives tests access to those files and to the process's end. Start sets every path
 * before spawning, then waits for the slave path on stbsim's stdout and checks that the link
 * points at it. Reap is the one place that collects the child; it sets m_pid to -1, after which
 * Stop, Running and WaitExit return the saved status without signalling. The destructor stops the
 * process, then removes the directory only when Start made it.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#ifndef STBSIM_PATH
#error "STBSIM_PATH must name the stbsim binary"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Drops everything up to and including the first space, so "12.345 burn done" gives "burn done"; a
// line with no space comes back whole.
std::string StripTimestamp(const std::string& line) {
  const auto blank = line.find(' ');
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args) {
  Options options;
  options.args = std::move(args);
  Start(std::move(options));
}

SimProcess::SimProcess(Options options) { Start(std::move(options)); }

std::string SimProcess::BinaryPath() {
  const char* overridden = std::getenv("STBSIM");
  // An empty STBSIM counts as unset.
  return overridden && *overridden ? overridden : STBSIM_PATH;
}

void SimProcess::Start(Options options) {
  m_dir = options.dir;
  if (m_dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the new directory's
    // name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/stbsim-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      m_error = "mkdtemp failed";
      return;
    }
    m_dir = pattern;
    m_ownDir = true;
  }
  m_linkPath = m_dir + "/link";
  m_tracePath = m_dir + "/trace.log";
  m_flashPath = options.flashPath.empty() ? m_dir + "/flash.bin" : options.flashPath;

  std::vector<std::string> argv = {BinaryPath(), "--link", m_linkPath, "--flash", m_flashPath, "--trace", m_tracePath};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the write end that dup2 puts on its
  // stdout, since dup2 does not carry close-on-exec over.
  if (pipe2(out, O_CLOEXEC) != 0) {
    m_error = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawn(&m_pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read returns end-of-file once stbsim closes its stdout
  // or exits.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    m_pid = -1;
    m_error = "cannot start " + argv[0];
    return;
  }

  // stbsim prints the slave path once the pty and the symlink are in place.
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
  std::string printed;
  while (printed.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A timeout or a poll error loops back to the deadline test; left is clamped at 0 because a
    // negative poll timeout would wait forever.
    if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    // End-of-file or a read error stops waiting early; printed then has a newline only if one had
    // already arrived.
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  const auto eol = printed.find('\n');
  if (eol == std::string::npos) {
    m_error = "stbsim did not print its slave path (see its stderr)";
    Stop(1000);
    return;
  }
  m_slavePath = printed.substr(0, eol);
  std::error_code ec;
  // Errors go into ec rather than being thrown.
  if (std::filesystem::read_symlink(m_linkPath, ec).string() != m_slavePath) {
    m_error = "link " + m_linkPath + " does not point at " + m_slavePath;
    Stop(1000);
    return;
  }
  m_ok = true;
}

SimProcess::~SimProcess() {
  Stop();
  const char* keep = std::getenv("STBSIM_KEEP");
  // Any STBSIM_KEEP value other than empty or "0" keeps the directory.
  if (m_ownDir && !(keep && *keep && std::string(keep) != "0")) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

std::vector<std::uint8_t> SimProcess::ReadFlash() const {
  std::ifstream in(m_flashPath, std::ios::binary);
  // A missing file gives an empty vector, since the stream fails at once.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> SimProcess::TraceLines() const {
  std::vector<std::string> lines;
  std::ifstream in(m_tracePath);
  std::string line;
  // A line is complete once its newline is there (stbsim flushes per line).
  while (std::getline(in, line)) {
    // getline sets eof when the last line had no newline, so a line still being written is left
    // out.
    if (in.eof()) break;
    lines.push_back(StripTimestamp(line));
  }
  return lines;
}

std::vector<std::string> SimProcess::TraceMatching(const std::string& needle) const {
  std::vector<std::string> found;
  for (auto& line : TraceLines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

bool SimProcess::WaitForTrace(const std::string& needle, int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Rereads and scans the whole trace file on each 5 ms round.
    if (!TraceMatching(needle).empty()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool SimProcess::Reap(int timeoutMs, int* status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int ws = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    const pid_t r = waitpid(m_pid, &ws, WNOHANG);
    if (r == m_pid) {
      // A child ended by a signal is recorded as -1.
      m_exitStatus = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
      m_pid = -1;
      if (status) *status = m_exitStatus;
      return true;
    }
    // A failing waitpid counts as reaped; status stays untouched and m_exitStatus keeps its
    // earlier value.
    if (r < 0) {
      m_pid = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool SimProcess::Running() {
  if (m_pid <= 0) return false;
  // A zero timeout checks once; a child collected here makes every later call return false.
  return !Reap(0, nullptr);
}

int SimProcess::Stop(int timeoutMs) {
  if (m_pid <= 0) return m_exitStatus;
  kill(m_pid, SIGTERM);
  int status = -1;
  if (Reap(timeoutMs, &status)) return status;
  // When SIGTERM is not answered in time, SIGKILL follows and Reap gets up to 5 s; the result is
  // -1 whatever the exit was.
  kill(m_pid, SIGKILL);
  Reap(5000, nullptr);
  m_exitStatus = -1;
  return -1;
}

int SimProcess::WaitExit(int timeoutMs) {
  if (m_pid <= 0) return m_exitStatus;
  int status = -1;
  // Sends no signal: on timeout the child keeps running and m_pid stays set.
  return Reap(timeoutMs, &status) ? status : -1;
}
