// Packets on a real pty: what the host puts on the line, and what it makes
// of what the box sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_on_pty.h"
#include "link/serial_port.h"
#include "log_capture.h"
#include "protocol/command_exchange.h"
#include "protocol/packet.h"
#include "support/pty_pair.h"
#include "support/scripted_box.h"

using namespace stbflash;

namespace {

using namespace stbtest;

// Adds nothing to HostOnPtyTest; every test here writes or reads the raw line through pty while
// the host uses port and channel.
class PacketLineTest : public HostOnPtyTest {};

TEST_F(PacketLineTest, BurnCommandIs28BytesOnTheLine) {
  // A fresh channel numbers its first command 1, so this packet carries number 1 and attempt 0, as
  // in the expected bytes below.
  ASSERT_EQ(SendCommandPacket(channel, "burn\r", 0), kSuccess);
  const Bytes expected = {
      0x48, 0x45, 0x41, 0x44,        // "HEAD"
      0x00, 0x00,                    // command, not blank
      0x00, 0x00, 0x00, 0x01,        // first command of the run
      0x00,                          // first attempt
      0x00, 0x00, 0x00, 0x05,        // 5 payload bytes
      0xC4, 0x9F, 0x78, 0x3A,        // header CRC
      0x62, 0x75, 0x72, 0x6E, 0x0D,  // "burn\r"
      0xD0, 0x60, 0x5B, 0xD1,        // payload CRC
  };
  Bytes got;
  // Exactly 28 bytes: the 19-byte header, the 5 payload bytes and the 4-byte payload CRC. The
  // drain then shows that nothing follows.
  ASSERT_TRUE(pty.PeerReceive(28, got));
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(pty.PeerDrain(30).empty());
}

TEST_F(PacketLineTest, PacketsCarryTheCurrentCommandNumberAndAttempt) {
  // The counters are set directly, and all three packets below must carry the same values, so a
  // send stamps them without advancing them.
  channel.m_nCommandNumber = 0x01020304;
  channel.m_nCommandAttempt = 5;
  ASSERT_EQ(SendDataPacket(channel, 7, "abc", 3), kSuccess);
  ASSERT_EQ(SendRequestPacket(channel, 0xA0B0C0D0), kSuccess);
  // The status payload is the status byte followed by the big-endian value.
  ASSERT_EQ(SendStatusPacket(channel, kStatusAbandon, 0), kSuccess);
  struct Expected {
    std::uint8_t type;
    Bytes payload;
  } expected[] = {
      {kPacketData, {0, 0, 0, 7, 'a', 'b', 'c'}},
      {kPacketRequest, {0xA0, 0xB0, 0xC0, 0xD0}},
      {kPacketStatus, {4, 0, 0, 0, 0}},
  };
  for (const Expected& e : expected) {
    BoxPacket packet;
    ASSERT_TRUE(ReadHostPacket(pty, packet, 2000));
    EXPECT_EQ(packet.type, e.type);
    EXPECT_EQ(packet.blank, 0);
    EXPECT_EQ(packet.number, 0x01020304u);
    EXPECT_EQ(packet.attempt, 5);
    EXPECT_EQ(packet.payload, e.payload);
  }
}

TEST_F(PacketLineTest, DataTooLargeForAPacketIsNotSent) {
  // kMaxPayload - 3 data bytes plus the 4-byte packet number is one byte over the limit; one data
  // byte fewer fills the payload exactly.
  const Bytes data(kMaxPayload - 3, 0x55);
  EXPECT_EQ(SendDataPacket(channel, 1, data.data(), data.size()), kSendDataPacketError);
  EXPECT_EQ(SendCommandPacket(channel, std::string(kMaxPayload + 1, 'x').c_str(), 0), kSendDataPacketError);
  // Neither refused send puts any byte on the line.
  EXPECT_TRUE(pty.PeerDrain(30).empty());
  ASSERT_EQ(SendDataPacket(channel, 1, data.data(), data.size() - 1), kSuccess);
  BoxPacket packet;
  ASSERT_TRUE(ReadHostPacket(pty, packet, 2000));
  EXPECT_EQ(packet.payload.size(), kMaxPayload);
}

TEST_F(PacketLineTest, BlankDataPacketArrivesExpanded) {
  // A blank data frame carries only its 4-byte packet number; the receiver expands it to the
  // announced 1028 bytes and fills the rest with 0xFF.
  ASSERT_TRUE(pty.PeerSend(BlankFrame(3, 0x00000102, 1028)));
  Packet packet;
  ASSERT_EQ(ReceivePacket(channel, packet, 2000), kSuccess);
  EXPECT_EQ(packet.type, kPacketData);
  EXPECT_EQ(packet.commandNumber, 3u);
  ASSERT_EQ(packet.length, 1028u);
  Bytes expected(1028, 0xFF);
  expected[0] = 0x00, expected[1] = 0x00, expected[2] = 0x01, expected[3] = 0x02;
  EXPECT_EQ(Bytes(packet.payload, packet.payload + 1028), expected);
}

TEST_F(PacketLineTest, MagicAfterAStrayHIsFound) {
  // "zH" then the packet: the line reads z, H, H, E, A, D, ...
  ASSERT_TRUE(pty.PeerSend(Concat({'z', 'H'}, StatusFrame(6, 3, 9))));
  Packet packet;
  ASSERT_EQ(ReceivePacket(channel, packet, 2000), kSuccess);
  EXPECT_EQ(packet.type, kPacketStatus);
  EXPECT_EQ(packet.commandNumber, 6u);
  EXPECT_EQ(Bytes(packet.payload, packet.payload + 5), (Bytes{3, 0, 0, 0, 9}));
}

TEST_F(PacketLineTest, GarbageForTheWholeHuntGivesNoPacket) {
  LogCapture log(channel);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    // Near misses of the magic, all through the hunt and beyond.
    const Bytes noise = {'H', 'E', 'A', 'x', 'H', 'H', 'E', 0, 'D', 'A', 'E', 'H'};
    while (!stop) {
      pty.PeerSend(noise);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  Packet packet;
  // The peer keeps sending noise past the 300 ms limit, so the hunt ends on the clock and not on a
  // quiet line.
  const ResultCode result = ReceivePacket(channel, packet, 300);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  stop = true;
  peer.join();
  EXPECT_EQ(result, kNoPacket);
  // The hunt counts whole milliseconds of a tick, so it may end up to 1 ms
  // short of the limit in real time.
  EXPECT_GE(elapsed, std::chrono::milliseconds(298));
  // Hunting through garbage logs nothing.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PacketLineTest, BadHeaderCrcTakesOnlyTheHeader) {
  Bytes frame = StatusFrame(6, 0, 1);
  // Byte 16 lies inside the header CRC (bytes 15 to 18), so only the header check fails.
  frame[16] ^= 0x40;
  ASSERT_TRUE(pty.PeerSend(frame));
  Packet packet;
  ASSERT_EQ(ReceivePacket(channel, packet, 2000), kHeadCrcError);
  // The payload and its CRC are still queued.
  std::uint8_t rest[9];
  // After a header CRC error, only the 19 header bytes have been read. The remaining 9 (5 payload
  // and 4 CRC) are read here by hand, and nothing more waits.
  ASSERT_EQ(PortReadExact(port, rest, sizeof(rest), 1000), 0);
  EXPECT_EQ(Bytes(rest, rest + 9), Bytes(frame.begin() + 19, frame.end()));
  EXPECT_EQ(port.BytesWaiting(), 0u);
}

TEST_F(PacketLineTest, OversizeLengthIsRefusedAndTheNextPacketIsFound) {
  Bytes payload(kMaxPayload + 1);
  // Bytes stay below 0x40, so none is 'H' and the hunt after the refused header finds no false
  // magic in the unread body.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = std::uint8_t(i % 0x40);  // never 'H'
  ASSERT_TRUE(pty.PeerSend(Concat(Frame(kPacketData, 5, payload), StatusFrame(5, 0, 77))));
  Packet packet;
  // A length above kMaxPayload is refused once the header is in; the next receive hunts through
  // the unread body and finds the status frame.
  EXPECT_EQ(ReceivePacket(channel, packet, 2000), kReceiveHeadError);
  ASSERT_EQ(ReceivePacket(channel, packet, 2000), kSuccess);
  EXPECT_EQ(packet.type, kPacketStatus);
  // The value follows the status byte, hence the offset of 1.
  EXPECT_EQ(ReadBe32(packet.payload + 1), 77u);
}

}  // namespace
