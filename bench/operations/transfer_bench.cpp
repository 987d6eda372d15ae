// Transfers over a paced line: stbsim --pace --baud 115200 sends and takes
// each character in its 8E1 time (11 bits), so these runs take as long as
// on a real cable (the plain 1 MiB run about 106 s, the compressed 8 MiB run
// several minutes).
//
// Plain transfer: every 1024-byte chunk travels as a 1051-byte packet and is
// acknowledged by a 28-byte status packet before the next one goes, so the
// stop-and-wait limit of the payload rate is
//   1024 / ((1051 + 28) * 11 / 115200) bytes/s  (about 9939 bytes/s).
// The run reports the payload rate it reached and its ratio to that limit
// (target: at least 0.98, i.e. the host's turnaround costs under 2%).
//
// Compressed transfer: an 8 MiB firmware-like image, compressed in-process
// and sent; the effective rate is image bytes per second of the whole
// TransferCommand, compression included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "link/serial_port.h"
#include "operations/compression.h"
#include "operations/handshake.h"
#include "operations/operation_context.h"
#include "protocol/protocol_state.h"
#include "protocol/transfer_commands.h"
#include "support/firmware_builder.h"
#include "support/run_pieces.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace {

constexpr double kBaud = 115200;
constexpr double kBitsPerChar = 11;  // start, 8 data, parity, stop
constexpr double kStopAndWaitLimit = 1024.0 / ((1051 + 28) * kBitsPerChar / kBaud);

// Starts the paced simulator in protocol state and passes the serial test.
bool Connect(SimProcess& sim, stbtest::OperationPieces& pieces, benchmark::State& state) {
  if (!sim.Ok()) {
    state.SkipWithError(sim.Error().c_str());
    return false;
  }
  pieces.session.state.m_strPortPath = sim.LinkPath();
  OperationContext op = pieces.Context();
  if (ComTest(op) != kSuccess) {
    state.SkipWithError("no handshake with stbsim");
    return false;
  }
  return true;
}

void RunTransfer(benchmark::State& state, std::vector<std::uint8_t> image, bool compress) {
  SimProcess sim({"--state", "protocol", "--pace", "--baud", "115200", "--parity", "even"});
  stbtest::OperationPieces pieces;
  if (!Connect(sim, pieces, state)) return;
  std::uint32_t compressed = 0;
  if (compress) {
    pieces.channel.m_pfnCompressImage = [&compressed](std::uint8_t* data, std::uint32_t* size, std::size_t capacity) {
      const ResultCode result = CompressImage(data, size, capacity, nullptr);
      compressed = result == kSuccess ? *size : 0;
      return result;
    };
  }
  const std::uint32_t size = static_cast<std::uint32_t>(image.size());
  for (auto _ : state) {
    std::vector<std::uint8_t> buffer = image;
    auto start = std::chrono::steady_clock::now();
    ResultCode result = TransferCommand(pieces.channel, buffer.data(), size, buffer.size(), nullptr, nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != kSuccess) {
      state.SkipWithError("transfer failed");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["image_bytes_per_s"] = size / seconds;
    if (compress) {
      state.counters["compressed_bytes"] = compressed;
      state.counters["line_bytes_per_s"] = compressed / seconds;
    } else {
      state.counters["payload_bytes_per_s"] = size / seconds;
      state.counters["limit_bytes_per_s"] = kStopAndWaitLimit;
      state.counters["ratio_to_limit"] = size / seconds / kStopAndWaitLimit;
    }
  }
  PortClose(pieces.port);
}

// STBFLASH_BENCH_KIB=N shortens the images to N KiB for a quick look.
std::size_t ImageSize(std::size_t full) {
  const char* kib = std::getenv("STBFLASH_BENCH_KIB");
  return kib && std::atoi(kib) > 0 ? std::size_t(std::atoi(kib)) * 1024 : full;
}

void BM_PlainTransfer1MiB(benchmark::State& state) {
  std::vector<std::uint8_t> image(ImageSize(1 << 20));
  std::mt19937 rng(11);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  RunTransfer(state, std::move(image), false);
}
BENCHMARK(BM_PlainTransfer1MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_CompressedTransfer8MiB(benchmark::State& state) {
  RunTransfer(state, stbtest::FirmwareLikeBytes(ImageSize(8 << 20)), true);
}
BENCHMARK(BM_CompressedTransfer8MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
