// Host turnaround on a pty: one command packet out, the box's status packet
// back, with a peer thread answering as soon as the command is complete.
// Median microseconds per exchange are what later changes compare against.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "protocol/command_exchange.h"
#include "protocol/crc.h"
#include "protocol/packet.h"
#include "support/pty_pair.h"

using namespace stbflash;

namespace {

std::vector<std::uint8_t> StatusFor(std::uint32_t number) {
  Packet reply{};
  reply.type = kPacketStatus;
  reply.commandNumber = number;
  reply.length = 5;
  std::vector<std::uint8_t> out(kPacketHeaderSize);
  BuildPacketHeader(reply, out.data());
  out.insert(out.end(), {kStatusAccepted, 0, 0, 0, 0});
  std::uint8_t crc[4];
  WriteBe32(crc, Crc32Mpeg2(out.data() + kPacketHeaderSize, 5));
  out.insert(out.end(), crc, crc + 4);
  return out;
}

// Answers every 28-byte command packet ("burn\r") with an acceptance.
void Box(PtyPair& pty, std::atomic<bool>& stop) {
  std::vector<std::uint8_t> got;
  while (!stop) {
    pollfd p{pty.PeerFd(), POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    if (!pty.PeerReceive(28, got, 1000)) continue;
    pty.PeerSend(StatusFor(ReadBe32(&got[6])));
  }
}

void BM_CommandTurnaround(benchmark::State& state) {
  PtyPair pty;
  SerialPort port;
  ProtocolChannel channel{port};
  if (!pty.Ok() || PortOpen(port, pty.DevicePath(), 115200, kParityNone, 1) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread box(Box, std::ref(pty), std::ref(stop));
  Packet reply;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (SendCommandPacket(channel, "burn\r", 0) != kSuccess || ReceivePacket(channel, reply, 5000) != kSuccess ||
        reply.commandNumber != channel.m_nCommandNumber) {
      state.SkipWithError("exchange failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  stop = true;
  box.join();
  PortClose(port);
}
BENCHMARK(BM_CommandTurnaround)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
