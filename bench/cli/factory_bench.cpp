// One stbflash command upgrading 1 box, then one upgrading N (4 and 8), each
// an stbsim paced to 115200 bit/s 8E1, with the same 1 MiB firmware-like file
// (compressed, as by default). The boxes run side by side on their own lines,
// each run on its own thread, so N boxes should take hardly longer than 1:
// the benchmark reports the ratio of the two wall times (target: at most 1.02)
// and the host's CPU time per box (user + system of the stbflash process,
// from wait4).
//
//   build/bench/cli/factory_bench
//
// Every box's flash is compared with the image afterwards; a run that fails
// or leaves a wrong flash is reported as an error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

extern char** environ;

namespace {

constexpr std::size_t kFirmwareBytes = 1 << 20;
constexpr std::size_t kBootBytes = 64 * 1024;

struct CommandRun {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system of the stbflash process
  std::string error;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// One stbflash command for `boxes`, its output into files in `dir`.
CommandRun Upgrade(const std::vector<std::unique_ptr<SimProcess>>& boxes, const std::string& firmware,
                   const std::string& dir) {
  std::vector<std::string> args = {STBFLASH_PATH, "upgrade", "--yes", "--project-dir", STBFLASH_EXAMPLES};
  for (const auto& box : boxes) args.insert(args.end(), {"--port", box->SlavePath()});
  args.push_back(firmware);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = dir + "/stbflash.out", err = dir + "/stbflash.err";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CommandRun run;
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, STBFLASH_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.error = "stbflash did not start";
    return run;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    run.error = "lost the stbflash process";
    return run;
  }
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) {
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run.error = "stbflash failed: " + text.substr(text.size() > 400 ? text.size() - 400 : 0);
  }
  return run;
}

// `count` paced boxes, upgraded by one command; checks every flash.
CommandRun UpgradeBoxes(int count, const std::vector<std::uint8_t>& firmware, const std::string& file,
                        const std::string& dir) {
  std::vector<std::unique_ptr<SimProcess>> boxes;
  for (int i = 0; i < count; ++i) {
    boxes.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--reset-after", "20", "--pace", "--baud", "115200", "--parity", "even", "--flash-size", "2097152"}));
    if (!boxes.back()->Ok()) return CommandRun{false, 0, 0, boxes.back()->Error()};
  }
  CommandRun run = Upgrade(boxes, file, dir);
  for (const auto& box : boxes) {
    std::vector<std::uint8_t> flash = box->ReadFlash();
    if (run.ok && (flash.size() < firmware.size() ||
                   !std::equal(firmware.begin() + kBootBytes, firmware.end(), flash.begin() + kBootBytes))) {
      run.ok = false;
      run.error = "the flash of " + box->SlavePath() + " differs from the image";
    }
  }
  return run;
}

void BM_OneBoxThenMany(benchmark::State& state) {
  const int boxes = static_cast<int>(state.range(0));
  stbtest::PrivateDir dir;
  const std::vector<std::uint8_t> firmware = stbtest::StandardFirmware(kFirmwareBytes, kBootBytes, 3).Build();
  const std::string file = dir / "fw.bin";
  if (!dir.ok() || !stbtest::WriteBytes(file, firmware)) {
    state.SkipWithError("cannot write the firmware file");
    return;
  }
  for (auto _ : state) {
    const CommandRun one = UpgradeBoxes(1, firmware, file, dir.path());
    const CommandRun many = one.ok ? UpgradeBoxes(boxes, firmware, file, dir.path()) : one;
    if (!one.ok || !many.ok) {
      state.SkipWithError((one.ok ? many.error : one.error).c_str());
      return;
    }
    state.SetIterationTime(one.wallSeconds + many.wallSeconds);
    state.counters["wall_1_s"] = one.wallSeconds;
    state.counters["wall_n_s"] = many.wallSeconds;
    state.counters["ratio_n_to_1"] = many.wallSeconds / one.wallSeconds;
    state.counters["cpu_per_box_1_s"] = one.cpuSeconds;
    state.counters["cpu_per_box_n_s"] = many.cpuSeconds / boxes;
  }
}

BENCHMARK(BM_OneBoxThenMany)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
