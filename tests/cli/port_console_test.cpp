#include "cli/port_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/terminal_reporter.h"
#include "session/shared_state.h"
#include "support/captured_file.h"

using namespace stbflash;

namespace {

using Capture = stbtest::CapturedFile;

// What a terminal shows after `bytes`: the screen's lines, trailing blanks
// cut. Knows what the console sends: text, CR, LF (a new line, as the tty's
// output processing makes it), erase to the line's end and cursor up/down.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      col = 0;
      if (++row == lines.size()) lines.emplace_back();
    } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = bytes.find_first_of("ABK", i + 2);
      int n = end > i + 2 ? std::stoi(bytes.substr(i + 2, end - i - 2)) : 1;
      if (bytes[end] == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(n));
      if (bytes[end] == 'B') row = std::min(row + static_cast<std::size_t>(n), lines.size() - 1);
      if (bytes[end] == 'K' && lines[row].size() > col) lines[row].resize(col);
      i = end;
    } else {
      if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
      lines[row][col++] = c;
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

using Lines = std::vector<std::string>;

TEST(PortConsole, WithoutATerminalEveryLineCarriesItsPort) {
  Capture out, err;
  PortConsole console({out.file(), err.file(), false, false, 80}, {"/dev/ttyUSB0", "/dev/ttyUSB1"});
  console.Line(1, out.file(), "Synchronizing STBs ...\nPlease reset target!");
  console.Line(0, err.file(), "Opening serial port is failed.");
  console.Message(err.file(), "Cancelling ...");
  EXPECT_EQ(out.Text(), "/dev/ttyUSB1: Synchronizing STBs ...\n/dev/ttyUSB1: Please reset target!\n");
  EXPECT_EQ(err.Text(), "/dev/ttyUSB0: Opening serial port is failed.\nCancelling ...\n");
}

TEST(PortConsole, ALongLineIsCutByCharactersNeverInsideOne) {
  Capture tty;
  PortConsole console({tty.file(), tty.file(), true, true, 30}, {"/dev/pts/1"});
  // "é" is two bytes: a cut by bytes would leave half of one at the end.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  console.Line(0, tty.file(), accents);
  const std::string screen = tty.Text();
  std::string expected = "/dev/pts/1: ";
  for (int i = 0; i < 29 - 12; ++i) expected += "\xC3\xA9";
  EXPECT_NE(screen.find(expected), std::string::npos) << screen;
  EXPECT_EQ(screen.find(expected + "\xC3"), std::string::npos) << "cut inside a character";
}

TEST(PortConsole, OnATerminalEachPortKeepsOneLineBelowWhatScrolls) {
  Capture tty;
  PortConsole console({tty.file(), tty.file(), true, true, 60}, {"/dev/pts/1", "/dev/pts/2", "/dev/pts/3"});
  console.Line(0, tty.file(), "Check serial port status ...");
  console.Line(1, tty.file(), "Start downloading ...");
  console.Line(0, tty.file(), "Done");
  console.Bar(1, "Download [###...]  50%");
  console.Message(tty.file(), "Cancelling: the running step stops at its next check ...");
  console.Bar(2, std::string(200, '#'));  // longer than the terminal: cut, not wrapped
  console.Bar(1, "Download [######] 100%");

  // Out and err are the same terminal here, so a line meant for out only
  // changes the port's line.
  EXPECT_EQ(Screen(tty.Text()),
            (Lines{"Cancelling: the running step stops at its next check ...",
                   "/dev/pts/1: Check serial port status ... Done", "/dev/pts/2: Download [######] 100%",
                   "/dev/pts/3: " + std::string(59 - 12, '#')}));

  // After the question, the answer's line end has moved the cursor: the
  // port lines are drawn afresh below it, and the table goes last.
  console.Prompt("Start burning? [y/N] ");
  tty.Text();
  std::fputs("y\n", tty.file());  // the terminal's echo
  console.Line(2, tty.file(), "Start burning. DO NOT power off!");
  console.End();
  console.Message(tty.file(), "Port  Result");
  Lines screen = Screen(tty.Text());
  ASSERT_EQ(screen.size(), 9u);
  EXPECT_EQ(screen[4], "Start burning? [y/N] y");
  EXPECT_EQ(screen[7], "/dev/pts/3: Start burning. DO NOT power off!");
  EXPECT_EQ(screen[8], "Port  Result");
}

// Only the lines that are redrawn in place are cut to the terminal; what
// stays behind (the block above a question, the block above the table) is
// whole, and a failure that scrolled is not repeated by its port's line.
TEST(PortConsole, LinesLeftBehindAreWholeAndAFailureIsShownOnce) {
  // stdout and stderr are the same terminal; the console draws on stderr.
  Capture out, tty;
  PortConsole console({out.file(), tty.file(), true, true, 40}, {"/dev/pts/1", "/dev/pts/2"});
  const std::string summary = "Wrote 196608 bytes (70083 compressed) at 0x00010000 in 0.6 seconds";
  console.Line(0, out.file(), summary);
  console.Line(1, out.file(), "Start downloading ...");
  EXPECT_EQ(Screen(tty.Text()).at(0), "/dev/pts/1: " + summary.substr(0, 39 - 12)) << "live: cut";

  console.Prompt("Start burning? [y/N] ");
  std::fputs("y\n", tty.file());
  console.Line(1, out.file(), "Start burning. DO NOT power off!");
  console.Line(1, tty.file(), "Burning flash is failed.");
  console.Line(0, out.file(), "Program upgrade finished successfully .");
  console.End();
  console.Message(tty.file(), "Port  Result");

  const Lines screen = Screen(tty.Text());
  EXPECT_EQ(screen.at(0), "/dev/pts/1: " + summary) << "left behind above the question: whole";
  EXPECT_EQ(screen.at(2), "Start burning? [y/N] y");
  int failures = 0;
  for (const std::string& line : screen) failures += line.find("Burning flash is failed.") != std::string::npos;
  EXPECT_EQ(failures, 1);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "/dev/pts/2: see above"), screen.end());
  EXPECT_EQ(screen.back(), "Port  Result");
}

// Two runs' reporters sharing one console: their failures scroll with their
// port, and their bars stay on their own lines.
TEST(PortConsole, ReportersOfSeveralRunsWriteThroughIt) {
  Capture tty, out;
  PortConsole console({out.file(), tty.file(), true, true, 80}, {"A", "B"});
  auto config = [&](int row) {
    TerminalReporter::Config c;
    c.out = out.file();
    c.err = tty.file();
    c.progressBar = true;
    c.jobBytes = [](TerminalReporter::Job) { return 1000; };
    c.console = &console;
    c.row = row;
    return c;
  };
  TerminalReporter a(config(0)), b(config(1));
  a.OnStatus(RunStep::kDownload, "Start downloading ...");
  b.OnProgress(RunStep::kDownload, 0, 1000);
  b.OnProgress(RunStep::kDownload, 500, 1000);
  a.OnFailure("Downloading data is failed.\n\nClick \"Back\" to try again.");
  Lines screen = Screen(tty.Text());
  ASSERT_EQ(screen.size(), 3u) << tty.Text();
  EXPECT_EQ(screen[0], "A: Downloading data is failed.");
  EXPECT_EQ(screen[1], "A: see above") << "the failure is shown once";
  EXPECT_EQ(screen[2].rfind("B: Download [", 0), 0u) << screen[2];
  EXPECT_NE(screen[2].find(" 50% "), std::string::npos) << screen[2];
  EXPECT_EQ(a.Outcome().failure, "Downloading data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_EQ(out.Text(), "") << "stdout is the terminal: its lines live in the port's line";
}

}  // namespace
