// The wizard's run log as the threads fill it and the log view takes it.
#include "ui/run_log_buffer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

using namespace stbflash;

namespace {

// The text of a line behind its "HH:MM:SS.mmm " stamp.
std::string Text(const std::string& line) {
  const std::string stamp = line.substr(0, 13);
  bool stamped = stamp.size() == 13;
  for (std::size_t i = 0; stamped && i < stamp.size(); ++i) {
    const char expected = i == 2 || i == 5 ? ':' : i == 8 ? '.' : i == 12 ? ' ' : '0';
    stamped = expected == '0' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == expected;
  }
  EXPECT_TRUE(stamped) << line;
  return line.substr(13);
}

TEST(RunLogBuffer, KeepsTheLastLinesAndHandsOutOnlyNewOnes) {
  RunLogBuffer log;
  for (std::size_t i = 0; i < RunLogBuffer::kMaxLines + 5; ++i) log.AddLine("line " + std::to_string(i));
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), RunLogBuffer::kMaxLines);
  EXPECT_EQ(Text(lines.front()), "line 5");
  EXPECT_EQ(Text(lines.back()), "line " + std::to_string(RunLogBuffer::kMaxLines + 4));
  // More were added than are kept: only the kept ones are handed out.
  EXPECT_EQ(log.TakeNew().size(), RunLogBuffer::kMaxLines);
  EXPECT_TRUE(log.TakeNew().empty());

  log.AddLine("\r\n->Error:Timeout\r\nRetry.\r\n");
  log.AddLine(std::string(5000, 'x'));
  lines = log.TakeNew();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Text(lines[0]), "->Error:Timeout  Retry.");
  EXPECT_EQ(Text(lines[1]).size(), RunLogBuffer::kMaxLineLength);

  log.Clear();
  EXPECT_TRUE(log.Lines().empty());
  log.AddLine("after");
  lines = log.TakeNew();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Text(lines[0]), "after");
}

// One wake-up per batch: the view is woken once, however many lines come
// before it takes them, and again for the lines after.
TEST(RunLogBuffer, WakesTheViewOncePerBatch) {
  RunLogBuffer log;
  int wakes = 0;
  log.SetWake([&] { ++wakes; });
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) log.AddLine("from a thread");
  });
  writer.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(log.TakeNew().size(), 100u);
  log.AddLine("next");
  log.AddLine("and next");
  EXPECT_EQ(wakes, 2);
  log.SetWake(nullptr);
  log.TakeNew();
  log.AddLine("unheard");
  EXPECT_EQ(wakes, 2);
}

// The protocol layers' lines reach the wizard's log as the command line's
// --log writes them: the level in front, the line ends gone.
TEST(WizardProtocolLog, WritesTheProtocolLinesToTheRunLog) {
  WizardRunLog().Clear();
  WizardProtocolLog(0, "\r\n->Error:Reply time out in execute command:burn Retry.");
  WizardProtocolLog(2, ".");
  const std::vector<std::string> lines = WizardRunLog().Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Text(lines[0]), "protocol[0] ->Error:Reply time out in execute command:burn Retry.");
  EXPECT_EQ(Text(lines[1]), "protocol[2] .");
}

}  // namespace
