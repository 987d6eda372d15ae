/*
 * Turns a data phase's progress events, with times the caller passes in, into a label text of
 * elapsed time, rate and time left. FormatClock and FormatRate build the parts and
 * ProgressTimeText joins them. ProgressClock keeps the phase's start, last event and last refresh
 * times between calls, and uses them to decide when a new text is due. Each phase must begin with
 * an event whose done is 0, and Stop ends a phase before its total.
 */
#include "ui/progress_clock.h"

#include <cmath>
#include <cstdio>

namespace stbflash {

namespace {

// Below this the rate swings with every packet and the first command's
// answer: say nothing of it until the phase has run this long.
constexpr double kMinRateSeconds = 1.0;

}  // namespace

std::string FormatClock(double seconds) {
  // Zero or negative seconds show as "0:00"; 3723.9 is floored to 3723, which prints as "1:02:03".
  const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  char buffer[32];
  if (whole >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
  }
  return buffer;
}

std::string FormatRate(double bytesPerSecond) {
  char buffer[32];
  if (bytesPerSecond < 1000) {
    std::snprintf(buffer, sizeof buffer, "%.0f B/s", bytesPerSecond);
  } else if (bytesPerSecond < 1000 * 1000) {
    std::snprintf(buffer, sizeof buffer, "%.1f kB/s", bytesPerSecond / 1000);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f MB/s", bytesPerSecond / (1000 * 1000));
  }
  return buffer;
}

std::string ProgressTimeText(double elapsedSeconds, std::uint64_t done, std::uint64_t total) {
  if (elapsedSeconds < 0) elapsedSeconds = 0;
  std::string text = FormatClock(elapsedSeconds) + " elapsed";
  const bool finished = done >= total;
  // No rate is shown when nothing has moved yet, when no time has passed, or when an unfinished
  // phase is still under kMinRateSeconds.
  if (done == 0 || elapsedSeconds <= 0 || (!finished && elapsedSeconds < kMinRateSeconds)) return text;
  const double rate = static_cast<double>(done) / elapsedSeconds;
  text += ", " + FormatRate(rate);
  if (!finished) {
    // Rounded up: "about 0:00 left" while bytes remain would be a promise
    // the line does not keep.
    const double left = std::ceil(static_cast<double>(total - done) / rate);
    text += ", about " + FormatClock(left) + " left";
  }
  return text;
}

bool ProgressClock::OnProgress(std::uint64_t done, std::uint64_t total, double now) {
  if (done == 0) {
    m_start = m_shown = now;
    m_ended = false;
  } else if (m_ended && done >= total) {
    // A repeated end event returns here before any time is touched, so Elapsed keeps the time of
    // the first end.
    return false;
  }
  m_last = now;
  m_running = done < total;
  m_ended = done >= total;
  const bool edge = done == 0 || done >= total;
  // Between the start and the end, events closer than kRefreshSeconds to the last shown text only
  // update m_last and m_running.
  if (!edge && now - m_shown < kRefreshSeconds) return false;
  m_shown = now;
  m_text = ProgressTimeText(now - m_start, done, total);
  return true;
}

void ProgressClock::Stop(double now) {
  m_running = false;
  m_last = now;
  m_text = FormatClock(now - m_start) + " elapsed, stopped";
}

}  // namespace stbflash
