// stbsim: a simulated set-top box on a pseudo-terminal. Prints the pty's
// slave path, then plays the box until SIGTERM/SIGINT (or, with
// --exit-after-reboot, until the host reboots it).
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_engine.h"

namespace {

stbsim::SimEngine* g_engine = nullptr;

void OnSignal(int) {
  if (g_engine) g_engine->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  stbsim::SimOptions options;
  std::string error;
  stbsim::SimRequest request = stbsim::SimRequest::kBox;
  if (!stbsim::ParseSimOptions(args, options, error, request)) {
    if (request == stbsim::SimRequest::kHelp) {
      std::fputs(stbsim::SimUsage(), stdout);
      return 0;
    }
    if (request == stbsim::SimRequest::kVersion) {
      std::printf("stbsim %s\n", STBSIM_VERSION);
      return 0;
    }
    std::fprintf(stderr, "stbsim: %s\n%s", error.c_str(), stbsim::SimUsage());
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  stbsim::SimEngine engine(options);
  if (!engine.Open(error)) {
    std::fprintf(stderr, "stbsim: %s\n", error.c_str());
    return 1;
  }
  g_engine = &engine;
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::printf("%s\n", engine.SlavePath().c_str());
  std::fflush(stdout);
  const int status = engine.Run();
  engine.Close();
  g_engine = nullptr;
  return status;
}
