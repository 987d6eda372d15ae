// The simulator's packet codec and CRC against byte vectors worked out from
// the wire format by hand (an independent bit-by-bit CRC), so the simulator
// cannot quietly share a framing mistake with the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/wire_crc.h"
#include "sim/wire_packet.h"

namespace stbsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Event = PacketScanner::Event;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "burn\r" as command 1, attempt 0: 19 + 5 + 4 bytes.
const Bytes kBurnCommand = {0x48, 0x45, 0x41, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                            0x05, 0xC4, 0x9F, 0x78, 0x3A, 0x62, 0x75, 0x72, 0x6E, 0x0D, 0xD0, 0x60, 0x5B, 0xD1};
// Status 3, value 12, command 7, attempt 2.
const Bytes kStatusPacket = {0x48, 0x45, 0x41, 0x44, 0x03, 0x00, 0x00, 0x00, 0x00, 0x07, 0x02, 0x00, 0x00, 0x00,
                             0x05, 0x02, 0x41, 0x0D, 0xB5, 0x03, 0x00, 0x00, 0x00, 0x0C, 0xA9, 0x0B, 0x88, 0x6F};
// Blank data packet number 9 of command 5 announcing 1028 bytes: 27 bytes.
const Bytes kBlankPacket = {0x48, 0x45, 0x41, 0x44, 0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04,
                            0x04, 0x90, 0xE6, 0x56, 0x4D, 0x00, 0x00, 0x00, 0x09, 0xE5, 0xCD, 0x2D, 0x74};

TEST(WireCrc, CheckValueEmptyInputAndTableEntries) {
  EXPECT_EQ(WireCrc(B("123456789")), 0x0376E6E7u);
  EXPECT_EQ(WireCrc({}), 0xFFFFFFFFu);
  // With the register at 0 one byte yields its table entry.
  const std::uint8_t one = 1, last = 255;
  EXPECT_EQ(WireCrc(std::span(&one, 1), 0), 0x04C11DB7u);
  EXPECT_EQ(WireCrc(std::span(&last, 1), 0), 0xB1F740B4u);
}

TEST(WirePacketEncode, MatchesHandWorkedBytes) {
  WirePacket burn;
  burn.type = kPacketCommand;
  burn.command = 1;
  burn.payload = B("burn\r");
  EXPECT_EQ(EncodePacket(burn), kBurnCommand);
  EXPECT_EQ(EncodePacket(MakeStatusPacket(7, 2, 3, 12)), kStatusPacket);
  WirePacket blank = MakeDataPacket(5, 0, 9, Bytes(1024, 0xFF));
  blank.blank = 1;
  EXPECT_EQ(EncodePacket(blank), kBlankPacket);
  // An empty payload still ends with its CRC, FF FF FF FF.
  const Bytes empty = EncodePacket(WirePacket{});
  ASSERT_EQ(empty.size(), 23u);
  EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

Bytes FeedAll(PacketScanner& s, const Bytes& bytes, std::vector<Event>& events) {
  for (std::uint8_t b : bytes) {
    const Event e = s.Feed(b);
    if (e != Event::kNone) events.push_back(e);
  }
  Bytes strays = s.Strays();
  s.Strays().clear();
  return strays;
}

TEST(PacketScanner, FindsMagicAfterGarbageAndStrayH) {
  PacketScanner s;
  std::vector<Event> events;
  Bytes wire = {'x', 0x00, 'H', 'H', 'E', 'x', 'H'};
  wire.insert(wire.end(), kBurnCommand.begin(), kBurnCommand.end());
  EXPECT_EQ(FeedAll(s, wire, events), (Bytes{'x', 0x00, 'H', 'H', 'E', 'x', 'H'}));
  ASSERT_EQ(events, std::vector<Event>{Event::kPacket});
  EXPECT_EQ(s.Packet().type, kPacketCommand);
  EXPECT_EQ(s.Packet().command, 1u);
  EXPECT_EQ(s.Packet().payload, B("burn\r"));
}

TEST(PacketScanner, ExpandsBlankPacketToAnnouncedLength) {
  PacketScanner s;
  std::vector<Event> events;
  FeedAll(s, kBlankPacket, events);
  ASSERT_EQ(events, std::vector<Event>{Event::kPacket});
  const WirePacket& p = s.Packet();
  ASSERT_EQ(p.payload.size(), 1028u);
  EXPECT_EQ(GetBe32(p.payload.data()), 9u);
  EXPECT_EQ(Bytes(p.payload.begin() + 4, p.payload.end()), Bytes(1024, 0xFF));
}

TEST(PacketScanner, DamagedPacketsAreDroppedAndTheNextIsFound) {
  struct Case {
    const char* name;
    std::size_t offset;  // byte of kStatusPacket to invert
    Event event;
  };
  for (const Case& c : {Case{"header", 12, Event::kBadHeaderCrc}, Case{"header crc", 17, Event::kBadHeaderCrc},
                        Case{"payload", 20, Event::kBadPayloadCrc}, Case{"payload crc", 27, Event::kBadPayloadCrc}}) {
    SCOPED_TRACE(c.name);
    PacketScanner s;
    std::vector<Event> events;
    Bytes wire = kStatusPacket;
    wire[c.offset] ^= 0xFF;
    wire.insert(wire.end(), kBurnCommand.begin(), kBurnCommand.end());
    FeedAll(s, wire, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], c.event);
    EXPECT_EQ(events[1], Event::kPacket);
    EXPECT_EQ(s.Packet().payload, B("burn\r"));
  }
}

TEST(PacketScanner, RefusesLengthAbove2044WithoutTakingPayload) {
  for (std::uint32_t length : {2044u, 2045u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    PacketScanner s;
    std::vector<Event> events;
    FeedAll(s, EncodePacketHeader(kPacketData, 0, 3, 0, length), events);
    if (length == 2044) {
      // Still waiting for its payload: nothing decided yet.
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(s.MidPacket());
      continue;
    }
    // Refused at once; the packet right behind the header is found.
    EXPECT_EQ(events, std::vector<Event>{Event::kTooLong});
    EXPECT_EQ(s.AnnouncedLength(), length);
    FeedAll(s, kBurnCommand, events);
    EXPECT_EQ(events.back(), Event::kPacket);
  }
}

TEST(PacketScanner, ResetDropsPartialPacketOrReleasesHeldMagic) {
  PacketScanner s;
  std::vector<Event> events;
  FeedAll(s, Bytes(kBurnCommand.begin(), kBurnCommand.begin() + 21), events);
  EXPECT_TRUE(s.MidPacket());
  EXPECT_EQ(s.Reset(), 21u);
  EXPECT_FALSE(s.MidPacket());
  FeedAll(s, {'H', 'E'}, events);
  EXPECT_TRUE(s.HoldingMagic());
  EXPECT_EQ(s.Reset(), 0u);
  EXPECT_EQ(s.Strays(), B("HE"));
  s.Strays().clear();
  FeedAll(s, kBurnCommand, events);
  EXPECT_EQ(events, std::vector<Event>{Event::kPacket});
}

}  // namespace
}  // namespace stbsim
