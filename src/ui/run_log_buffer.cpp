/*
 * Collects time-stamped lines from any thread in a bounded deque guarded by one mutex. AddLine
 * writes, TakeNew and Lines read, and Clear empties the buffer. The counters m_added and m_taken
 * let TakeNew hand over each line once, even after older lines are dropped. m_wakePending limits
 * the wake function to one call per batch until TakeNew resets it. WizardRunLog supplies the
 * process-wide buffer, and WizardProtocolLog feeds it.
 */
#include "ui/run_log_buffer.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace stbflash {

std::string LogTimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The milliseconds come from the same instant as the seconds, so the stamp never mixes two
  // readings.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

void RunLogBuffer::AddLine(std::string_view text) {
  const std::size_t first = text.find_first_not_of("\r\n");
  const std::size_t last = text.find_last_not_of("\r\n");
  // When the text is only line ends, first and last are both npos and the text becomes empty, but
  // a stamped line is still added.
  text = first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
  if (text.size() > kMaxLineLength) text = text.substr(0, kMaxLineLength);
  std::string line = LogTimeStamp() + " ";
  line.reserve(line.size() + text.size());
  // Inner line ends become blanks, so "a\r\nb" becomes "a  b".
  for (char c : text) line += c == '\r' || c == '\n' ? ' ' : c;

  std::lock_guard lock(m_mutex);
  m_lines.push_back(std::move(line));
  if (m_lines.size() > kMaxLines) m_lines.pop_front();
  ++m_added;
  // Later lines do not call the wake function again until TakeNew clears m_wakePending.
  if (m_wake && !m_wakePending) {
    m_wakePending = true;
    m_wake();
  }
}

void RunLogBuffer::SetWake(std::function<void()> wake) {
  std::lock_guard lock(m_mutex);
  m_wake = std::move(wake);
  m_wakePending = false;
}

std::vector<std::string> RunLogBuffer::TakeNew() {
  std::lock_guard lock(m_mutex);
  m_wakePending = false;
  const std::uint64_t fresh = m_added - m_taken;
  m_taken = m_added;
  // Example: if 12000 lines arrived since the last take and 10000 are kept, count is 10000; the
  // dropped lines are lost.
  const std::size_t count = fresh < m_lines.size() ? static_cast<std::size_t>(fresh) : m_lines.size();
  return std::vector<std::string>(m_lines.end() - static_cast<std::ptrdiff_t>(count), m_lines.end());
}

std::vector<std::string> RunLogBuffer::Lines() const {
  std::lock_guard lock(m_mutex);
  return std::vector<std::string>(m_lines.begin(), m_lines.end());
}

void RunLogBuffer::Clear() {
  std::lock_guard lock(m_mutex);
  m_lines.clear();
  // Lines counted before Clear are marked as taken, so TakeNew returns none of them.
  m_taken = m_added;
}

RunLogBuffer& WizardRunLog() {
  // Deliberately never destroyed (see the header).
  static RunLogBuffer* log = new RunLogBuffer;
  return *log;
}

void WizardProtocolLog(int level, std::string_view line) {
  // "protocol[0] \r\n->Error:..." : the line ends inside go, the blank stays.
  std::string text = "protocol[" + std::to_string(level) + "] ";
  const std::size_t body = line.find_first_not_of("\r\n");
  // Trailing line ends are left for AddLine to cut.
  if (body != std::string_view::npos) text.append(line.substr(body));
  WizardRunLog().AddLine(text);
}

}  // namespace stbflash
