// The wizard's run log: the run's events and the protocol layers' lines, as
// time-stamped lines that any thread adds and the log view takes. Threads
// never reach a window: they add a line and, once per batch, call the wake
// function, which posts the view's update to the UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace stbflash {

class RunLogBuffer {
 public:
  // The last this many lines are kept; older ones are dropped.
  static constexpr std::size_t kMaxLines = 10000;
  // Longer lines are cut here.
  static constexpr std::size_t kMaxLineLength = 1000;

  // Any thread. The text goes on one line behind a time stamp; line ends in
  // it (the protocol's "\r\n->Error:...") become blanks or are dropped.
  void AddLine(std::string_view text);
  // UI thread: `wake` is called (from the adding thread, under the buffer's
  // lock, so it must only post) when lines arrive and the previous call has
  // not been followed by TakeNew yet. An empty function stops the calls.
  void SetWake(std::function<void()> wake);
  // The lines added since the previous TakeNew that are still kept.
  std::vector<std::string> TakeNew();
  // Every line kept, oldest first.
  std::vector<std::string> Lines() const;
  // Forgets every line (a new run begins); the next TakeNew starts afresh.
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::deque<std::string> m_lines;
  std::uint64_t m_added = 0;  // lines ever added
  std::uint64_t m_taken = 0;  // lines ever handed to TakeNew
  bool m_wakePending = false;
  std::function<void()> m_wake;
};

// The wizard's one run log, alive as long as the process (a run thread may
// still write to it while the program ends).
RunLogBuffer& WizardRunLog();
// The wizard's protocol-log sink (BoxRun::SetProtocolLog): the line goes to
// WizardRunLog(), the level in front as the command line's --log writes it.
void WizardProtocolLog(int level, std::string_view line);
// "13:45:07.123", the local time of day.
std::string LogTimeStamp();

}  // namespace stbflash
