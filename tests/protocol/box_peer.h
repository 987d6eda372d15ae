// The box's side of the protocol line for tests: reads the packets the host
// sends over a PtyPair and answers them from a script, on a peer thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "protocol/command_exchange.h"
#include "protocol/crc.h"
#include "support/pty_pair.h"
#include "wire.h"

struct HostPacket {
  std::uint8_t type = 0;
  std::uint8_t blank = 0;
  std::uint32_t number = 0;
  std::uint8_t attempt = 0;
  std::vector<std::uint8_t> payload;
};

inline std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// One packet as the host framed it, if it starts within timeoutMs. The host
// sends nothing between packets, so no hunt: anything but a well-formed
// packet gives false.
inline bool ReadHostPacket(PtyPair& pty, HostPacket& out, int timeoutMs) {
  std::vector<std::uint8_t> header, tail;
  if (!pty.PeerReceive(1, header, timeoutMs)) return false;
  if (!pty.PeerReceive(18, tail, 2000)) return false;
  header.insert(header.end(), tail.begin(), tail.end());
  if (header[0] != 'H' || header[1] != 'E' || header[2] != 'A' || header[3] != 'D') return false;
  if (Be32(&header[15]) != Crc32Mpeg2(&header[4], 11)) return false;
  const std::uint32_t length = Be32(&header[11]);
  if (length > 2044) return false;
  std::vector<std::uint8_t> rest;
  if (!pty.PeerReceive(length + 4, rest, 2000)) return false;
  if (Be32(&rest[length]) != Crc32Mpeg2(rest.data(), length)) return false;
  out.type = header[4];
  out.blank = header[5];
  out.number = Be32(&header[6]);
  out.attempt = header[10];
  out.payload.assign(rest.begin(), rest.begin() + length);
  return true;
}

// Answers the n-th packet from the host with script[n] (no bytes: stay
// silent); silent once the script is used up. Everything received is kept.
class ScriptedBox {
 public:
  using Reply = std::function<std::vector<std::uint8_t>(const HostPacket&)>;

  ScriptedBox(PtyPair& pty, std::vector<Reply> script) : m_pty(pty), m_script(std::move(script)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedBox() { Stop(); }

  // Stops the peer and returns what it received, in order.
  std::vector<HostPacket> Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_received;
  }

 private:
  void Run() {
    while (!m_stop) {
      HostPacket packet;
      if (!ReadHostPacket(m_pty, packet, 20)) continue;
      const std::size_t index = m_received.size();
      m_received.push_back(packet);
      if (index < m_script.size()) {
        const std::vector<std::uint8_t> reply = m_script[index](packet);
        if (!reply.empty()) m_pty.PeerSend(reply);
      }
    }
  }

  PtyPair& m_pty;
  std::vector<Reply> m_script;
  std::vector<HostPacket> m_received;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Replies for scripts.
inline ScriptedBox::Reply Silent() {
  return [](const HostPacket&) { return std::vector<std::uint8_t>{}; };
}
inline ScriptedBox::Reply Answer(std::uint8_t status, std::uint32_t value = 0) {
  return [=](const HostPacket& p) { return wire::Status(p.number, status, value); };
}

// The host's port opened on a fresh pty, with the command numbering of a
// program that has just started.
class HostOnPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(PortOpen(pty.UseAsPort(), 115200, kParityNone, 1), 0) << GlobalPort().LastError();
    g_nCommandNumber = 0;
    g_nCommandAttempt = 0;
  }
  void TearDown() override {
    PortClose();
    ClearPreferredPorts();
  }

  PtyPair pty;
};
