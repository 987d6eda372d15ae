// Line rate of `stbsim --pace --baud 115200`, both directions, against
// 115200 / bits-per-character (start + 8 data + even parity + stop bits).
// A run whose rate is off by more than 2% is reported as an error.
//
// Out: the loader answers a 32 KiB Read block frame. In: the host writes a
// 32 KiB Write block frame and then reads one byte back (the answer can only
// start once the whole frame has "arrived").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "raw_line.h"
#include "sim_process.h"

namespace {

constexpr unsigned kBaud = 115200;
constexpr std::size_t kBlock = 32768;

std::vector<std::uint8_t> Frame(std::uint8_t code, std::uint32_t address) {
  return {code, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}

void Report(benchmark::State& state, double characters, double seconds, int stopBits) {
  const double bits = 1 + 8 + 1 + stopBits;
  const double ideal = kBaud / bits;
  const double rate = characters / seconds;
  const double errorPct = (rate - ideal) / ideal * 100.0;
  state.counters["chars_per_s"] = rate;
  state.counters["ideal_chars_per_s"] = ideal;
  state.counters["error_pct"] = errorPct;
  if (std::fabs(errorPct) > 2.0) state.SkipWithError(("line rate off by " + std::to_string(errorPct) + "%").c_str());
}

// range(0): stop bits (1: the protocol's 8E1, 2: the loader's 8E2).
void BM_PacedOut(benchmark::State& state) {
  const int stopBits = static_cast<int>(state.range(0));
  SimProcess sim({"--state", "rom", "--pace", "--baud", std::to_string(kBaud), "--parity", "even"});
  RawLine line(sim.LinkPath(), kBaud, stopBits);
  if (!sim.Ok() || !line.Ok()) {
    state.SkipWithError("stbsim did not start");
    return;
  }
  double characters = 0, seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    line.Write(Frame(0x3F, 0x80000000));
    std::vector<std::uint8_t> answer;
    if (!line.Read(answer, kBlock, 30000)) {
      state.SkipWithError("answer incomplete");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    characters += 5 + kBlock;
    seconds += s;
  }
  Report(state, characters, seconds, stopBits);
}

void BM_PacedIn(benchmark::State& state) {
  const int stopBits = static_cast<int>(state.range(0));
  SimProcess sim({"--state", "rom", "--pace", "--baud", std::to_string(kBaud), "--parity", "even"});
  RawLine line(sim.LinkPath(), kBaud, stopBits);
  if (!sim.Ok() || !line.Ok()) {
    state.SkipWithError("stbsim did not start");
    return;
  }
  std::vector<std::uint8_t> frame = Frame(0x4F, 0x80000000);
  frame.resize(5 + kBlock, 0xA5);
  const std::vector<std::uint8_t> read = Frame(0x30, 0x80000000);
  double characters = 0, seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    line.Write(frame);
    line.Write(read);
    std::vector<std::uint8_t> answer;
    if (!line.Read(answer, 1, 30000) || answer[0] != 0xA5) {
      state.SkipWithError("no answer");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    characters += frame.size() + read.size() + 1;
    seconds += s;
  }
  Report(state, characters, seconds, stopBits);
}

BENCHMARK(BM_PacedOut)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedIn)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
