// A box played by the test on a pseudo-terminal: the host under test opens
// the pty's slave through the real serial layer, a thread reads what the
// host writes on the master side and answers as the test scripts it.
//
// Two ways to script it: raw bytes (the handshake's echo and banner), or
// whole packets, parsed here from the wire format field by field.
//
//   ScriptedBox box(ScriptedBox::Packets([](const BoxPacket& p) -> Bytes {
//     return StatusFrame(p.number, 0, 0);    // accept everything
//   }));
//   box.UseAsPort();                           // port number 1 is this pty
//   ASSERT_EQ(PortOpen(1, 115200, 2, 1), 0);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "operations/shared_state.h"
#include "protocol/crc.h"

namespace stbtest {

using Bytes = std::vector<std::uint8_t>;

// Packets as the box frames them, written out field by field (independent
// of the host's packet code, so a mistake there shows).
inline void PutBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
// "HEAD", type, blank, number, attempt, length, header CRC, the bytes sent
// (for a blank packet only the packet number), payload CRC.
inline Bytes Frame(std::uint8_t type, std::uint8_t blank, std::uint32_t number, std::uint32_t length,
                   const Bytes& sent) {
  Bytes out = {'H', 'E', 'A', 'D', type, blank};
  PutBe32(out, number);
  out.push_back(0);
  PutBe32(out, length);
  PutBe32(out, Crc32Mpeg2(out.data() + 4, 11));
  out.insert(out.end(), sent.begin(), sent.end());
  PutBe32(out, Crc32Mpeg2(sent.data(), sent.size()));
  return out;
}
inline Bytes StatusFrame(std::uint32_t number, std::uint8_t status, std::uint32_t value) {
  Bytes payload = {status};
  PutBe32(payload, value);
  return Frame(3, 0, number, 5, payload);
}
// Data packet: packet number, then the bytes.
inline Bytes DataFrame(std::uint32_t number, std::uint32_t packetNumber, const Bytes& data) {
  Bytes payload;
  PutBe32(payload, packetNumber);
  payload.insert(payload.end(), data.begin(), data.end());
  return Frame(1, 0, number, std::uint32_t(payload.size()), payload);
}
inline Bytes TextFrame(std::uint32_t number, std::uint32_t packetNumber, const std::string& text) {
  return DataFrame(number, packetNumber, Bytes(text.begin(), text.end()));
}
// Blank data packet of `dataBytes` erased bytes: 27 bytes on the line.
inline Bytes BlankFrame(std::uint32_t number, std::uint32_t packetNumber, std::uint32_t dataBytes) {
  Bytes sent;
  PutBe32(sent, packetNumber);
  return Frame(1, 1, number, 4 + dataBytes, sent);
}

// A packet the host sent, as read off the line.
struct BoxPacket {
  std::uint8_t type = 0;
  std::uint8_t blank = 0;
  std::uint32_t number = 0;
  std::uint8_t attempt = 0;
  Bytes payload;

  std::string Text() const { return std::string(payload.begin(), payload.end()); }
  std::uint32_t Be32(std::size_t at) const {
    return at + 4 <= payload.size() ? (std::uint32_t(payload[at]) << 24) | (std::uint32_t(payload[at + 1]) << 16) |
                                          (std::uint32_t(payload[at + 2]) << 8) | payload[at + 3]
                                    : 0xFFFFFFFF;
  }
};

class ScriptedBox {
 public:
  // Gets every piece of bytes the host wrote, returns the bytes to answer.
  using RawHandler = std::function<Bytes(const Bytes& received)>;
  using PacketHandler = std::function<Bytes(const BoxPacket& packet)>;

  explicit ScriptedBox(RawHandler handler) : m_handler(std::move(handler)) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
    m_path = ptsname(m_master);
    // One slave descriptor stays open, raw, for the box's whole life, so the
    // host's close does not hang the line up.
    m_slave = open(m_path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedBox() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
  }
  ScriptedBox(const ScriptedBox&) = delete;
  ScriptedBox& operator=(const ScriptedBox&) = delete;

  // A raw handler that cuts the host's bytes into packets (CRCs checked:
  // a damaged packet is dropped) and answers each.
  static RawHandler Packets(PacketHandler handler, std::vector<BoxPacket>* log = nullptr,
                            std::mutex* logMutex = nullptr) {
    auto buffer = std::make_shared<Bytes>();
    return [buffer, handler = std::move(handler), log, logMutex](const Bytes& received) {
      Bytes& in = *buffer;
      in.insert(in.end(), received.begin(), received.end());
      Bytes answer;
      for (;;) {
        std::size_t start = 0;
        while (start + 4 <= in.size() && std::memcmp(in.data() + start, "HEAD", 4) != 0) ++start;
        in.erase(in.begin(), in.begin() + static_cast<long>(start));
        if (in.size() < 19) break;
        std::uint32_t length =
            (std::uint32_t(in[11]) << 24) | (std::uint32_t(in[12]) << 16) | (std::uint32_t(in[13]) << 8) | in[14];
        std::uint32_t headerCrc =
            (std::uint32_t(in[15]) << 24) | (std::uint32_t(in[16]) << 16) | (std::uint32_t(in[17]) << 8) | in[18];
        if (length > 4096 || Crc32Mpeg2(in.data() + 4, 11) != headerCrc) {
          in.erase(in.begin());
          continue;
        }
        if (in.size() < 19 + length + 4) break;
        BoxPacket packet;
        packet.type = in[4];
        packet.blank = in[5];
        packet.number =
            (std::uint32_t(in[6]) << 24) | (std::uint32_t(in[7]) << 16) | (std::uint32_t(in[8]) << 8) | in[9];
        packet.attempt = in[10];
        packet.payload.assign(in.begin() + 19, in.begin() + 19 + length);
        const std::uint8_t* crc = in.data() + 19 + length;
        std::uint32_t payloadCrc =
            (std::uint32_t(crc[0]) << 24) | (std::uint32_t(crc[1]) << 16) | (std::uint32_t(crc[2]) << 8) | crc[3];
        bool intact = Crc32Mpeg2(packet.payload.data(), length) == payloadCrc;
        in.erase(in.begin(), in.begin() + 19 + length + 4);
        if (!intact) continue;
        if (log) {
          std::lock_guard lock(*logMutex);
          log->push_back(packet);
        }
        Bytes reply = handler(packet);
        answer.insert(answer.end(), reply.begin(), reply.end());
      }
      return answer;
    };
  }

  const std::string& Path() const { return m_path; }
  bool Ready() const { return m_slave >= 0; }
  // Makes this pty port number 1 of the settings.
  void UseAsPort() const {
    SetPreferredPort(m_path);
    Shared().m_nPortSel = PortNumberOf(m_path) - 1;
    Shared().m_strPortPath = m_path;
  }
  // Sends bytes to the host outside any answer.
  void Send(const Bytes& bytes) {
    std::lock_guard lock(m_writeMutex);
    WriteAll(bytes);
  }

 private:
  void Run() {
    std::uint8_t chunk[4096];
    while (!m_stop) {
      pollfd fd{m_master, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0 || !(fd.revents & POLLIN)) continue;
      ssize_t n = read(m_master, chunk, sizeof chunk);
      if (n <= 0) continue;
      Bytes reply = m_handler(Bytes(chunk, chunk + n));
      std::lock_guard lock(m_writeMutex);
      WriteAll(reply);
    }
  }
  void WriteAll(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  RawHandler m_handler;
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
  std::atomic<bool> m_stop{false};
  std::mutex m_writeMutex;
  std::thread m_thread;
};

}  // namespace stbtest
