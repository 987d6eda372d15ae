// CRC-32/MPEG-2 throughput over buffers the size of a data packet, a firmware
// chunk and a whole image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "protocol/crc.h"

using namespace stbflash;

namespace {

void BM_Crc32Mpeg2(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 31 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Mpeg2(data.data(), data.size()));
  // Reported as bytes_per_second (MB/s in the console output).
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Mpeg2)->Arg(1028)->Arg(64 << 10)->Arg(8 << 20);

}  // namespace
