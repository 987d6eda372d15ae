/*
 * Checks the result-message table and its 49 records in order. It checks that LookupResultText
 * copies a found text with CRLF into a 258-byte buffer and leaves the buffer untouched for an
 * unknown code. It also checks that ProtocolChannel::Log formats its lines for an optional sink.
 */
#include "base/result_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "protocol/protocol_state.h"

using namespace stbflash;

namespace {

TEST(ResultMessages, HoldsTheCodesInTableOrder) {
  ASSERT_EQ(kResultMessageCount, 49);
  // Positions 0 to 39 hold codes 0 to 39 and positions 40 to 46 hold 0x10000 to 0x10006; codes 40
  // and 42 then close the table, and 41 is absent.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ResultMessages[i].code, i) << "position " << i;
  for (int i = 40; i < 47; ++i) EXPECT_EQ(ResultMessages[i].code, 0x10000 + (i - 40)) << "position " << i;
  EXPECT_EQ(ResultMessages[47].code, 40);
  EXPECT_EQ(ResultMessages[48].code, 42);
}

struct FoundCase {
  ResultCode code;
  const char* text;
};

// The odd spellings and blanks are part of the texts.
constexpr FoundCase kFound[] = {
    {0, "Success!"},
    {6, "User canceled the operate"},
    {10, "Target return error when oprate!"},
    {17, "User canceled the operate"},
    {27, "No Packet receive!"},
    {39, "Malloc memory error"},
    {40, "Send Packet Error!Please Check serial port device"},
    {42, "Command Executed"},
    {0x10001, "STB set address  overflow!"},
    {65542, "STB not dump all data!"},
};

TEST(LookupResultText, CopiesTheTextWithLineEnd) {
  for (const FoundCase& c : kFound) {
    char buffer[258];
    std::memset(buffer, 'x', sizeof(buffer));
    // The buffer is pre-filled with 'x', so a missing terminator would show in the string compare.
    ASSERT_TRUE(LookupResultText(c.code, buffer)) << c.code;
    EXPECT_EQ(std::string(buffer), std::string(c.text) + "\r\n") << c.code;
  }
}

TEST(LookupResultText, UnknownCodesLeaveTheBufferAlone) {
  // 41 and 43 fall in gaps, 49 lies past the low run and 65543 past 0x10006, plus a negative and
  // the largest code.
  for (ResultCode code : {41, 43, 49, 65543, -1, 0x7FFFFFFF}) {
    char buffer[258];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_FALSE(LookupResultText(code, buffer)) << code;
    for (char c : buffer) ASSERT_EQ(c, 'x') << code;
  }
}

TEST(LookupResultText, EveryTextFitsTheCallersBuffer) {
  for (const ResultRecord& record : ResultMessages) {
    char buffer[258 + 8];
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_TRUE(LookupResultText(record.code, buffer));
    // At most 257 characters plus the terminator fit in 258 bytes, and the eight guard bytes past
    // that must stay 'x'.
    EXPECT_LE(std::strlen(buffer), 257u);
    for (std::size_t i = 258; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 'x');
  }
}

// A channel starts without a sink and drops its lines; with one, each line
// arrives formatted, however long, with its level.
TEST(ProtocolChannelLog, HandsTheFormattedLineToTheSinkIfThereIsOne) {
  SerialPort port;
  ProtocolChannel channel{port};
  EXPECT_FALSE(channel.ProtocolLog);
  // With no sink yet, the line is dropped.
  channel.Log(0, "dropped %d", 1);

  LogCapture capture(channel);
  const std::string longText(5000, 'y');
  channel.Log(2, "%s %u%%", "burn", 42u);
  // The 5000-character argument must arrive whole, so the formatting does not cut lines to a fixed
  // size.
  channel.Log(0, "\r\n->Error:%s", longText.c_str());
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, "burn 42%"}, {0, "\r\n->Error:" + longText}}));
}

}  // namespace
