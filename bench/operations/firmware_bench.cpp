// Time and peak memory of the two host-side passes over a firmware image:
// compressing an 8 MiB firmware-like image before a download, and checking a
// 64 MiB firmware file before an upgrade.
//
// Peak memory is the process's resident high-water mark (VmHWM), reset
// before each run through /proc/self/clear_refs, less what was resident
// before the run started: the extra memory the step needs on top of its
// input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "operations/compression.h"
#include "operations/firmware_check.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"

using namespace stbflash;

namespace {

// Acknowledged 1024-byte packets at 115200 bit/s, 8E1 (11 bits a character),
// 1051 + 28 bytes on the line per packet: the best a transfer can do.
constexpr double kLineBytesPerSecond = 1024.0 / ((1051 + 28) * 11 / 115200.0);

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1));
  }
  return -1;
}

// Starts a new high-water mark at the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_CompressImage8MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> image = stbtest::FirmwareLikeBytes(8u << 20);
  std::vector<std::uint8_t> buffer(image.size());
  std::uint32_t size = 0;
  long extraKiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    buffer = image;
    size = static_cast<std::uint32_t>(buffer.size());
    ResetPeak();
    const long before = StatusKiB("VmRSS:");
    state.ResumeTiming();
    if (CompressImage(buffer.data(), &size, buffer.size(), nullptr) != kSuccess) state.SkipWithError("not compressed");
    state.PauseTiming();
    extraKiB = std::max(extraKiB, StatusKiB("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(image.size());
  state.counters["peak_extra_MiB"] = static_cast<double>(extraKiB) / 1024.0;
  // What the compression buys on the line, against its own cost above.
  state.counters["line_s_plain"] = static_cast<double>(image.size()) / kLineBytesPerSecond;
  state.counters["line_s_compressed"] = static_cast<double>(size) / kLineBytesPerSecond;
}
BENCHMARK(BM_CompressImage8MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FindFileChunk64MiB(benchmark::State& state) {
  stbtest::PrivateDir dir;
  const std::string path = dir / "fw.bin";
  {
    const std::vector<std::uint8_t> bytes = stbtest::StandardFirmware(64u << 20, 256 * 1024, 4).Build();
    if (!dir.ok() || !stbtest::WriteBytes(path, bytes)) {
      state.SkipWithError("cannot write the firmware file");
      return;
    }
  }
  long extraKiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const long before = StatusKiB("VmRSS:");
    state.ResumeTiming();
    std::uint32_t bootSize = 0;
    if (FindFileChunk(path, kBootChunkId, &bootSize) != 1) state.SkipWithError("file refused");
    state.PauseTiming();
    extraKiB = std::max(extraKiB, StatusKiB("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{64} << 20));
  state.counters["peak_extra_KiB"] = static_cast<double>(extraKiB);
}
BENCHMARK(BM_FindFileChunk64MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
