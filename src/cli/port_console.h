// Several runs on one terminal: each run's lines carry its port.
//
// On a terminal (live) every port has one line of its own at the bottom of
// the screen, showing what its run does now (its last status or its progress
// bar), redrawn in place; failures, message boxes and the front end's notes
// scroll above those lines, prefixed with their port. Otherwise (a file, a
// pipe) every line is written as it comes, prefixed with its port.
//
// The reporters of the runs write through it from the run threads; one mutex
// keeps the lines whole and the block of port lines in place.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace stbflash {

class PortConsole {
 public:
  struct Config {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool live = false;     // err is a terminal: keep a line per port
    bool outLive = false;  // out is that terminal too
    int width = 80;        // the terminal's columns
  };

  PortConsole(Config config, std::vector<std::string> ports);
  PortConsole(const PortConsole&) = delete;
  PortConsole& operator=(const PortConsole&) = delete;

  // A line (or several, one per "\n") of the run on port `row`, meant for
  // `stream` (out or err).
  void Line(int row, std::FILE* stream, std::string_view text);
  // The run's progress bar (live only); `bar` fits BarWidth(row).
  void Bar(int row, std::string_view bar);
  int BarWidth(int row) const;
  // The front end's own lines, for no port in particular.
  void Message(std::FILE* stream, std::string_view text);
  // A question after the port lines, without a line end. The port lines
  // above it stay, whole; the operator's answer moves the cursor, and the
  // port lines are drawn afresh below it.
  void Prompt(std::string_view text);
  // The runs are over: the port lines stay, whole, and what follows (the
  // table of results) goes below them.
  void End();

 private:
  struct Row {
    std::string port;
    std::string text;
  };

  bool OnTerminal(std::FILE* stream) const;
  // The port's line cut to the terminal's width (it is redrawn in place), and
  // whole (for a block that is left behind).
  std::string RowLine(const Row& row) const;
  std::string WholeRowLine(const Row& row) const;
  void LeaveBlockLocked();
  void DrawBlockLocked();
  void RedrawRowLocked(int row);
  void ScrollAboveLocked(std::FILE* stream, const std::string& prefix, std::string_view text);

  Config m_config;
  std::mutex m_mutex;
  std::vector<Row> m_rows;
  bool m_drawn = false;  // the port lines are on the screen, the cursor below them
};

}  // namespace stbflash
