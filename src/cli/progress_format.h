// Text of the progress display: a bar for a terminal, plain lines otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace stbflash {

struct ProgressView {
  std::string label;             // "Download", "Dump", "Burn"
  int percent = 0;               // 0..100
  std::int64_t totalBytes = -1;  // the whole job in bytes; negative when not known
  double elapsedSeconds = 0;     // since the job's 0 %
};

// "1023 B", "4.0 KiB", "7.50 MiB"
std::string FormatBytes(std::int64_t bytes);
// "0:07", "12:34", "1:02:03"
std::string FormatDuration(double seconds);
// One terminal line, at most `width` columns:
// "Download [#######.......]  50%  1.0/2.0 MiB  120.3 KiB/s  0:10 left"
std::string FormatProgressBar(const ProgressView& view, int width);
// "Download: 50% (1.0 MiB of 2.0 MiB)"
std::string FormatProgressLine(const ProgressView& view);

}  // namespace stbflash
