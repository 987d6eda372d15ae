// One whole upgrade over a paced line: stbsim --pace --baud 115200 (8E1 in
// the protocol, 8E2 at the loader) from reset, with an 8 MiB firmware-like
// image, up to the end of the download.
//
// The wire bound is what the line alone allows: the bring-up (reset to the
// end of the serial test, as long as it takes) followed at once by the
// compressed stream at the stop-and-wait limit of acknowledged 1024-byte
// packets, 1024 / ((1051 + 28) * 11 / 115200), about 9939 bytes/s. The image
// is compressed while the box comes up, so the download should start the
// moment the serial test ends: target wall time / bound at most 1.02.
//
// The run takes about five minutes; STBFLASH_BENCH_KIB=N shortens the image
// to N KiB for a quick look.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStopAndWaitLimit = 1024.0 / ((1051 + 28) * 11 / 115200.0);
constexpr std::uint32_t kRunLimitMs = 30 * 60 * 1000;

// Notes when the serial test ended and when the download's last packet was
// acknowledged; declines the burn, which the bound does not cover.
class Timeline final : public RunObserver {
 public:
  BoxRun* run = nullptr;

  void OnStatus(RunStep, std::string_view) override {}
  void OnStepDone(RunStep step) override {
    if (step != RunStep::kSerialTest) return;
    std::lock_guard lock(m_mutex);
    handshakeDone = Clock::now();
  }
  void OnHandOver() override {}
  void OnProgress(RunStep, std::uint64_t, std::uint64_t) override {}
  void OnTransferDone(const TransferFigures& figures) override {
    std::lock_guard lock(m_mutex);
    downloaded = Clock::now();
    sent = figures;
  }
  void OnBurnQuestion(std::string_view) override { run->Decline(); }
  int Ask(std::string_view text, std::string_view, int, int) override {
    std::lock_guard lock(m_mutex);
    failure = std::string(text);
    return kAnswerOk;
  }
  void OnFailure(std::string_view text) override {
    std::lock_guard lock(m_mutex);
    failure = std::string(text);
  }
  void OnOperationEnd(RunStep, bool, std::string_view) override {}
  void OnRunEnd(bool) override {}

  std::mutex m_mutex;
  std::optional<Clock::time_point> handshakeDone, downloaded;
  TransferFigures sent;
  std::string failure;
};

std::size_t ImageSize() {
  const char* kib = std::getenv("STBFLASH_BENCH_KIB");
  return kib && std::atoi(kib) > 0 ? std::size_t(std::atoi(kib)) * 1024 : std::size_t(8) << 20;
}

void BM_PacedUpgrade8MiB(benchmark::State& state) {
  stbtest::PrivateDir dir;
  const std::vector<std::uint8_t> image = stbtest::FirmwareLikeBytes(ImageSize());
  if (!dir.ok() || !stbtest::WriteBytes(dir / "fw.bin", image)) {
    state.SkipWithError("cannot write the firmware");
    return;
  }
  for (auto _ : state) {
    SimProcess box({"--pace", "--baud", "115200", "--parity", "even", "--reset-after", "20"});
    if (!box.Ok()) {
      state.SkipWithError(box.Error().c_str());
      break;
    }
    Timeline timeline;
    BoxRun run(&timeline);
    timeline.run = &run;
    SharedState& settings = run.Settings();
    settings.m_strPortPath = box.LinkPath();
    settings.m_nOperation = 0;
    settings.m_strFileName = dir / "fw.bin";
    settings.m_strProjectDir = STBFLASH_EXAMPLES;
    settings.m_bIncludeBoot = 1;

    const Clock::time_point start = Clock::now();
    run.Start();
    if (!run.WaitEnded(kRunLimitMs)) {
      state.SkipWithError("the run did not end");
      break;
    }
    std::lock_guard lock(timeline.m_mutex);
    if (!timeline.handshakeDone || !timeline.downloaded) {
      state.SkipWithError(("no download: " + timeline.failure).c_str());
      break;
    }
    const double bringUp = std::chrono::duration<double>(*timeline.handshakeDone - start).count();
    const double wall = std::chrono::duration<double>(*timeline.downloaded - start).count();
    const double bound = bringUp + static_cast<double>(timeline.sent.lineBytes) / kStopAndWaitLimit;
    state.SetIterationTime(wall);
    state.counters["bringup_s"] = bringUp;
    state.counters["compressed_bytes"] = static_cast<double>(timeline.sent.lineBytes);
    state.counters["transfer_s"] = timeline.sent.seconds;
    // Between the serial test and the transfer's line: the address command,
    // and whatever of the compression the bring-up did not cover.
    state.counters["wait_s"] = wall - bringUp - timeline.sent.seconds;
    state.counters["wall_s"] = wall;
    state.counters["bound_s"] = bound;
    state.counters["wall_to_bound"] = wall / bound;
  }
}
BENCHMARK(BM_PacedUpgrade8MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
