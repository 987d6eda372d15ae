// SimProcess: runs the real `stbsim` program for an end-to-end test and
// cleans up after it.
//
//   SimProcess sim({"--state", "protocol"});          // extra stbsim options
//   ASSERT_TRUE(sim.Ok()) << sim.Error();
//   ... open sim.LinkPath() with the host's serial layer and run the host ...
//   EXPECT_TRUE(sim.WaitForTrace("burn done", 5000));
//   EXPECT_EQ(sim.ReadFlash(), expected);
//
// Bring-up. The constructor makes a private directory (or uses Options::dir),
// starts stbsim with
//   --link <dir>/link --flash <dir>/flash.bin --trace <dir>/trace.log <args>
// and returns once stbsim has printed its slave path and the link symlink
// points at it (or after Options::startTimeoutMs; then Ok() is false and
// Error() says why). Options::flashPath uses a flash file of your own (it
// persists; a missing one is created 0xFF-filled at --flash-size, default
// 8 MiB). stbsim's stderr goes to the test's stderr.
//
// The box starts OFF unless args hold "--state rom" or "--state protocol".
// In OFF it ignores the line and is reset by the "operator" --reset-after ms
// (default 300) after the first byte arrives; then the ROM loader answers.
// A host that runs the whole connect sequence therefore needs no options;
// an operation test that starts at the handshake uses {"--state",
// "protocol"}. All stbsim options, the fault options and the trace format are
// in sim/README.md.
//
// The destructor ends stbsim (SIGTERM, then SIGKILL after 3 s), reaps it and
// removes the private directory (set STBSIM_KEEP=1 to keep it for a look).
// The binary is the one built with the tests (STBSIM_PATH); the environment
// variable STBSIM overrides it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SimProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // extra stbsim options
    std::string flashPath;          // default <dir>/flash.bin
    std::string dir;                // default: a private directory, removed afterwards
    int startTimeoutMs = 10000;
  };

  explicit SimProcess(std::vector<std::string> args = {});
  explicit SimProcess(Options options);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Ok() const { return m_ok; }
  const std::string& Error() const { return m_error; }

  // The symlink the host opens (points at SlavePath()).
  const std::string& LinkPath() const { return m_linkPath; }
  // The pty slave as stbsim printed it (/dev/pts/N).
  const std::string& SlavePath() const { return m_slavePath; }
  const std::string& FlashPath() const { return m_flashPath; }
  const std::string& TracePath() const { return m_tracePath; }
  const std::string& Dir() const { return m_dir; }
  pid_t Pid() const { return m_pid; }
  static std::string BinaryPath();

  // The whole flash file as it is now.
  std::vector<std::uint8_t> ReadFlash() const;
  // Trace lines without their leading timestamp, e.g.
  // "rom write addr=b8000000 len=4 data=01000000".
  std::vector<std::string> TraceLines() const;
  // Lines (timestamp removed) that contain `needle`.
  std::vector<std::string> TraceMatching(const std::string& needle) const;
  // Waits until some trace line contains `needle`.
  bool WaitForTrace(const std::string& needle, int timeoutMs) const;

  // True while stbsim runs (false once it has ended and been reaped).
  bool Running();
  // Ends stbsim with SIGTERM and reaps it; its exit status, or -1 when it
  // had to be killed or was already gone.
  int Stop(int timeoutMs = 3000);
  // Waits for stbsim to end by itself (e.g. --exit-after-reboot); its exit
  // status, or -1 when it still runs after timeoutMs.
  int WaitExit(int timeoutMs);

 private:
  void Start(Options options);
  bool Reap(int timeoutMs, int* status);

  bool m_ok = false;
  std::string m_error;
  std::string m_dir;
  bool m_ownDir = false;
  std::string m_linkPath, m_slavePath, m_flashPath, m_tracePath;
  pid_t m_pid = -1;
  int m_exitStatus = -1;
};
