/*
 * Turns a ProgressView into text: FormatProgressBar builds a fixed-width terminal bar with
 * percent, byte counts, rate and time left, and FormatProgressLine builds a plain line. Both clamp
 * the percent to 0..100 and derive the bytes done from the total through DoneBytes, so byte
 * figures appear only when the total is known.
 */
#include "cli/progress_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace stbflash {

namespace {

// Rate and time left need a little history; before that they would be noise.
constexpr double kMinElapsedForRate = 0.25;

// Bytes done follow from the percent, not from a count: 8192 bytes at 50 % give 4096, and an
// unknown total gives -1.
std::int64_t DoneBytes(const ProgressView& view) {
  int percent = std::clamp(view.percent, 0, 100);
  return view.totalBytes < 0 ? -1 : view.totalBytes * percent / 100;
}

std::string Printf(const char* format, double a, double b = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

// Below 1024 bytes the exact count is shown; 1536 bytes give "1.5 KiB" and 3 MiB gives "3.00 MiB".
std::string FormatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) return Printf("%.1f KiB", static_cast<double>(bytes) / 1024);
  return Printf("%.2f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string FormatDuration(double seconds) {
  // Rounds to whole seconds; zero or a negative time shows as "0:00", and 3723 seconds show as
  // "1:02:03".
  long total = seconds <= 0 ? 0 : std::lround(seconds);
  long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  char buffer[32];
  if (h > 0)
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", h, m, s);
  else
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", m, s);
  return buffer;
}

std::string FormatProgressBar(const ProgressView& view, int width) {
  const int percent = std::clamp(view.percent, 0, 100);
  const std::int64_t done = DoneBytes(view);
  // Rate and time left wait for a quarter second of history and a nonzero percent, which also
  // keeps the divisions below from dividing by zero.
  const bool estimate = view.elapsedSeconds >= kMinElapsedForRate && percent > 0;

  // Every field keeps its width from the first report to the last, so the
  // bar does not jump while the numbers grow or the estimate appears.
  auto padLeft = [](std::string text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
  };
  std::string tail = Printf(" %3.0f%%", percent);
  if (done >= 0) {
    std::string total = FormatBytes(view.totalBytes);
    tail += "  " + padLeft(FormatBytes(done), std::max<std::size_t>(total.size(), 10)) + "/" + total;
    std::string rate = estimate ? FormatBytes(static_cast<std::int64_t>(done / view.elapsedSeconds)) + "/s" : "";
    tail += "  " + padLeft(rate, 12);
  }
  std::string time;
  // Time left scales the elapsed time by the share still to go: 10 s at 25 % gives 10*75/25 = 30
  // s, shown as "0:30 left"; at 100 % the total time is shown.
  if (estimate)
    time = percent < 100 ? FormatDuration(view.elapsedSeconds * (100 - percent) / percent) + " left"
                         : FormatDuration(view.elapsedSeconds);
  tail += "  " + padLeft(time, 10);

  // "label [" + bar + "]" + tail; the bar takes what is left, at least 10.
  const int fixed = static_cast<int>(view.label.size() + 3 + tail.size());
  // The bar gets the width that the label and tail leave, but at least 10; if even that overflows,
  // the whole line is cut at width.
  const int barWidth = std::max(10, width - fixed);
  const int filled = barWidth * percent / 100;
  std::string line = view.label + " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + tail;
  if (static_cast<int>(line.size()) > width && width > 0) line.resize(width);
  return line;
}

std::string FormatProgressLine(const ProgressView& view) {
  const int percent = std::clamp(view.percent, 0, 100);
  std::string line = view.label + ": " + std::to_string(percent) + "%";
  const std::int64_t done = DoneBytes(view);
  if (done >= 0) line += " (" + FormatBytes(done) + " of " + FormatBytes(view.totalBytes) + ")";
  return line;
}

}  // namespace stbflash
