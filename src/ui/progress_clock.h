// The sense of time beside a data phase's percentage: how long the phase
// has run, how fast the bytes move and how long the rest will take, worked
// out from the run's progress events and times handed in (no clock is read
// here).
#pragma once

#include <cstdint>
#include <string>

namespace stbflash {

// "0:42", "12:34", "1:02:03" (whole seconds, rounded down).
std::string FormatClock(double seconds);
// "850 B/s", "11.2 kB/s", "1.25 MB/s" (1 kB = 1000 bytes).
std::string FormatRate(double bytesPerSecond);
// The label's text for a phase that has moved `done` of `total` bytes in
// `elapsedSeconds`: "0:42 elapsed, 11.2 kB/s, about 1:05 left". The rate
// and the time left appear once there is something to base them on (a
// second of the phase, or its end); a finished phase shows no time left.
std::string ProgressTimeText(double elapsedSeconds, std::uint64_t done, std::uint64_t total);

// Follows one data phase after another. Each phase starts with done 0.
class ProgressClock {
 public:
  // Least time between two refreshes of the label inside a phase: the
  // events come per packet, far faster than anyone reads.
  static constexpr double kRefreshSeconds = 0.5;

  // One progress event at `now` (seconds on a steady clock). Returns true
  // when the label is due to show Text() anew: at a phase's start and end,
  // and in between at most every kRefreshSeconds. The end counts once: a
  // phase's total reported again (a burn confirmed after its report) is
  // nothing new.
  bool OnProgress(std::uint64_t done, std::uint64_t total, double now);
  const std::string& Text() const { return m_text; }
  // Seconds from the phase's start to the last event.
  double Elapsed() const { return m_last - m_start; }
  // True from a phase's start until its last bytes or Stop.
  bool Running() const { return m_running; }
  // The phase ends short of its total (the run failed or was cancelled) at
  // `now`: the text keeps the time it ran and promises no rate or end.
  void Stop(double now);

 private:
  bool m_running = false;
  bool m_ended = false;  // the phase has reached its total
  double m_start = 0;
  double m_last = 0;
  double m_shown = 0;
  std::string m_text;
};

}  // namespace stbflash
