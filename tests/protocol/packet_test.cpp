// Header layout and the receive state machine, fed from a scripted source
// on a fake clock (the real port is exercised in packet_pty_test.cpp).
#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "log_capture.h"
#include "scripted_byte_source.h"
#include "support/scripted_box.h"

using namespace stbflash;

namespace {

using namespace stbtest;

TEST(PacketHeader, BuildsTheWireLayout) {
  // Zero-initialised, so blank and attempt stay 0 in the built header.
  Packet packet{};
  packet.type = kPacketCommand;
  packet.commandNumber = 1;
  packet.length = 5;
  std::uint8_t header[kPacketHeaderSize];
  BuildPacketHeader(packet, header);
  const std::uint8_t expected[kPacketHeaderSize] = {
      0x48, 0x45, 0x41, 0x44,  // "HEAD"
      0x00,                    // command
      0x00,                    // not blank
      0x00, 0x00, 0x00, 0x01,  // command number 1
      0x00,                    // attempt 0
      0x00, 0x00, 0x00, 0x05,  // length 5
      0xC4, 0x9F, 0x78, 0x3A,  // CRC of the 11 bytes before
  };
  EXPECT_EQ(Bytes(header, header + 19), Bytes(expected, expected + 19));
}

TEST(PacketHeader, ParseReadsBigEndianFieldsAndClearsTheRecord) {
  Packet sent{};
  sent.type = kPacketStatus;
  sent.blank = 0x80;
  sent.commandNumber = 0x12345678;
  sent.attempt = 0xFE;
  sent.length = 0x00A1B2C3;
  std::uint8_t header[kPacketHeaderSize];
  BuildPacketHeader(sent, header);
  // Bytes 6 to 14 hold the number, attempt and length, each multi-byte field with its most
  // significant byte first.
  EXPECT_EQ(Bytes(header + 6, header + 15), (Bytes{0x12, 0x34, 0x56, 0x78, 0xFE, 0x00, 0xA1, 0xB2, 0xC3}));

  Packet parsed;
  // Filled with 0xAA so the loop below proves that ParsePacketHeader zeroes the payload area.
  std::memset(&parsed, 0xAA, sizeof(parsed));
  ParsePacketHeader(header, parsed);
  EXPECT_EQ(parsed.type, kPacketStatus);
  EXPECT_EQ(parsed.blank, 0x80);
  EXPECT_EQ(parsed.commandNumber, 0x12345678u);
  EXPECT_EQ(parsed.attempt, 0xFE);
  EXPECT_EQ(parsed.length, 0x00A1B2C3u);
  for (std::uint8_t b : parsed.payload) ASSERT_EQ(b, 0);
}

// What a receive should make of a byte string. `consumed` is how far into
// the input it may read (-1: all of it).
struct ReceiveCase {
  const char* name;
  Bytes input;
  // What ReceivePacketFrom must return for this input.
  ResultCode result;
  long consumed;
};

Bytes Payload(std::size_t n) {
  Bytes p(n);
  // i * 13 + 1 wraps in 8 bits and gives varied bytes for the CRC checks.
  for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(i * 13 + 1);
  return p;
}

Bytes WithByteFlipped(Bytes b, std::size_t at) {
  // Flips the lowest bit of one byte, which breaks a CRC without changing the frame length.
  b[at] ^= 0x01;
  return b;
}

Bytes StatusReply() { return StatusFrame(9, kStatusAccepted, 42); }

std::vector<ReceiveCase> ReceiveCases() {
  const Bytes good = StatusReply();
  const Bytes header(good.begin(), good.begin() + 19);
  // 2045 is one more than the 2044 of the "largest payload" case, so this header must be refused.
  Bytes oversize = Frame(kPacketData, 0, 9, 0, 2045, Payload(2045));
  // Announces a length of 0xFFFFFFFF with no body; the expected consumed count of 19 means nothing
  // past the header is read.
  Bytes huge = Frame(kPacketData, 0, 9, 0, 0xFFFFFFFF, Bytes{});
  // In the consumed counts, 19 stops at the header and -1 takes the whole input; the 18-byte
  // header counts only its 4 magic bytes as taken.
  return {
      {"plain", good, kSuccess, -1},
      {"after garbage", Concat({'x', 'H', 'E', 0, 'A', 'D', 'H', 'E'}, good), kSuccess, -1},
      {"after a stray H", Concat({'H'}, good), kSuccess, -1},
      {"after HEA", Concat({'H', 'E', 'A'}, good), kSuccess, -1},
      {"empty line", {}, kNoPacket, 0},
      {"garbage only", Bytes(500, 'H'), kNoPacket, 500},
      {"header cut short", Bytes(good.begin(), good.begin() + 18), kReceiveHeadError, 4},
      {"header CRC wrong", WithByteFlipped(good, 17), kHeadCrcError, 19},
      {"header field changed", WithByteFlipped(good, 9), kHeadCrcError, 19},
      {"payload cut short", Bytes(good.begin(), good.end() - 1), kReceiveDataError, 19},
      {"payload CRC wrong", WithByteFlipped(good, 27), kDataCrcError, -1},
      {"payload changed", WithByteFlipped(good, 20), kDataCrcError, -1},
      {"largest payload", Frame(kPacketData, 9, Payload(2044)), kSuccess, -1},
      {"empty payload", Frame(kPacketCommand, 9, {}), kSuccess, -1},
      {"length above the area", oversize, kReceiveHeadError, 19},
      {"length 0xFFFFFFFF", huge, kReceiveHeadError, 19},
  };
}

TEST(ReceivePacketFrom, Outcomes) {
  for (const ReceiveCase& c : ReceiveCases()) {
    SCOPED_TRACE(c.name);
    ScriptedByteSource source(c.input);
    Packet packet;
    // The consumed check shows each outcome stops reading where stated, leaving later bytes for
    // the next receive.
    EXPECT_EQ(ReceivePacketFrom(source, packet, 200), c.result);
    EXPECT_EQ(source.Consumed(), c.consumed < 0 ? c.input.size() : std::size_t(c.consumed));
  }
}

TEST(ReceivePacketFrom, FillsTheRecord) {
  // A nonzero attempt and a full 32-bit command number check that each header field reaches the
  // record.
  ScriptedByteSource source(Frame(kPacketData, 0, 0xCAFEF00D, 3, 1028, Payload(1028)));
  Packet packet;
  ASSERT_EQ(ReceivePacketFrom(source, packet, 200), kSuccess);
  EXPECT_EQ(packet.type, kPacketData);
  EXPECT_EQ(packet.blank, 0);
  EXPECT_EQ(packet.commandNumber, 0xCAFEF00Du);
  EXPECT_EQ(packet.attempt, 3);
  ASSERT_EQ(packet.length, 1028u);
  EXPECT_EQ(Bytes(packet.payload, packet.payload + 1028), Payload(1028));
}

TEST(ReceivePacketFrom, ExpandsABlankDataPacket) {
  const Bytes input = BlankFrame(4, 0x01020304, 1028);
  // 19 header bytes, 4 packet-number bytes and 4 CRC bytes; the other 1024 bytes of the announced
  // length are never sent.
  ASSERT_EQ(input.size(), 27u);
  ScriptedByteSource source(input);
  Packet packet;
  ASSERT_EQ(ReceivePacketFrom(source, packet, 200), kSuccess);
  EXPECT_EQ(packet.length, 1028u);
  EXPECT_NE(packet.blank, 0);
  EXPECT_EQ(ReadBe32(packet.payload), 0x01020304u);
  for (std::size_t i = 4; i < 1028; ++i) ASSERT_EQ(packet.payload[i], 0xFF) << i;
  // The byte just past the expanded length stays 0, so the expansion writes no further than the
  // length.
  EXPECT_EQ(packet.payload[1028], 0);
}

TEST(ReceivePacketFrom, BlankFlagCountsOnlyOnDataPackets) {
  // A status packet with the flag set is read in full.
  Bytes payload = {kStatusAccepted, 0, 0, 0, 7};
  // Blank byte 4 on a status packet: the full 5-byte payload is still read.
  ScriptedByteSource source(Frame(kPacketStatus, 1, 4, 0, 5, payload));
  Packet packet;
  ASSERT_EQ(ReceivePacketFrom(source, packet, 200), kSuccess);
  EXPECT_EQ(Bytes(packet.payload, packet.payload + 5), payload);
}

TEST(ReceivePacketFrom, ShortBlankPacketStaysInsideTheRecord) {
  // The announced length of 2 is shorter than the 4-byte packet number that is sent; the record
  // still reports 2.
  ScriptedByteSource source(BlankFrame(4, 7, 2));
  Packet packet;
  ASSERT_EQ(ReceivePacketFrom(source, packet, 200), kSuccess);
  EXPECT_EQ(packet.length, 2u);
}

TEST(ReceivePacketFrom, WaitsWithTheLineTimeLimits) {
  {
    ScriptedByteSource source(Bytes{'H', 'E', 'A', 'D', 0});
    Packet packet;
    EXPECT_EQ(ReceivePacketFrom(source, packet, 200), kReceiveHeadError);
    // Once the magic is in, the rest of the header is waited for with a limit of 15000.
    EXPECT_EQ(source.limits.back(), 15000u);
  }
  {
    const Bytes good = Frame(kPacketData, 9, Payload(100));
    ScriptedByteSource source(Bytes(good.begin(), good.end() - 1));
    Packet packet;
    EXPECT_EQ(ReceivePacketFrom(source, packet, 200), kReceiveDataError);
    // The wait for the body scales at 1000 per expected byte: 100 payload plus 4 CRC bytes give
    // 104000.
    EXPECT_EQ(source.limits.back(), 104u * 1000u);
  }
  {
    // A missing byte of the magic is given up after the slack when the
    // line rate is unknown.
    ScriptedByteSource source(Bytes{'H', 'E'});
    Packet packet;
    EXPECT_EQ(ReceivePacketFrom(source, packet, 200), kNoPacket);
    // The third wait is for the missing 'A'. With no char time known, it gets only
    // kMagicByteSlackMs.
    EXPECT_EQ(source.limits.at(2), kMagicByteSlackMs);
  }
}

TEST(ReceivePacketFrom, HuntEndsAtItsLimitAcrossATickWrap) {
  for (std::uint32_t limit : {0u, 1u, 300u, 5000u}) {
    ScriptedByteSource source(Bytes{});
    // The difference is unsigned, so it equals the limit even when the fake tick wraps past zero
    // during the hunt.
    const std::uint32_t start = source.Now();
    Packet packet;
    EXPECT_EQ(ReceivePacketFrom(source, packet, limit), kNoPacket);
    EXPECT_EQ(source.Now() - start, limit);
  }
}

TEST(ReceivePacketFrom, LogsEachFailureOnce) {
  struct LogCase {
    Bytes input;
    const char* message;
  };
  const Bytes good = StatusReply();
  const LogCase cases[] = {
      {Bytes(good.begin(), good.begin() + 10), "Receive packet head error!"},
      {WithByteFlipped(good, 17), "Check packet head CRC error!"},
      {Bytes(good.begin(), good.end() - 1), "Receive packet data error!"},
      {WithByteFlipped(good, 27), "Check packet data CRC error!"},
  };
  std::vector<LogLine> lines;
  // A log function handed straight to the receive, not through a channel sink.
  const ProtocolLogFn log = [&lines](int level, std::string_view line) { lines.push_back({level, std::string(line)}); };
  for (const LogCase& c : cases) {
    lines.clear();
    ScriptedByteSource source(c.input);
    Packet packet;
    EXPECT_NE(ReceivePacketFrom(source, packet, 200, log), kSuccess);
    // Each failure gives exactly one level-0 line with the "\r\n->Error:" prefix.
    EXPECT_EQ(lines, (std::vector<LogLine>{{0, std::string("\r\n->Error:") + c.message}}));
  }
  lines.clear();
  ScriptedByteSource silent(Bytes{});
  Packet packet;
  // A hunt that just runs out of time logs nothing.
  EXPECT_EQ(ReceivePacketFrom(silent, packet, 50, log), kNoPacket);
  EXPECT_TRUE(lines.empty());
}

}  // namespace

TEST(MagicByteLimitMs, CoversTwoCharactersAtEveryRate) {
  struct Case {
    std::uint32_t charTimeUs;  // one character at the line rate
    std::uint32_t limitMs;
  };
  // The slack plus two characters, rounded up to whole milliseconds: 2 x 96 us = 192 us gives 1, 2
  // x 1146 = 2292 us gives 3, and 2 x 100000 us gives 200.
  const Case cases[] = {
      {0, kMagicByteSlackMs},             // rate unknown
      {96, kMagicByteSlackMs + 1},        // 115200 8E1
      {1146, kMagicByteSlackMs + 3},      // 9600 8E1: more than 1 ms a character
      {100000, kMagicByteSlackMs + 200},  // 110 8E1
  };
  for (const Case& c : cases) EXPECT_EQ(MagicByteLimitMs(c.charTimeUs), c.limitMs) << c.charTimeUs;
}
