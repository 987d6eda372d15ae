/*
 * Formats what a finished run reports: the one-line transfer summary of a download or dump, and
 * the result table for a command on several ports. Both take the rate from EffectiveKbits, and the
 * table shows only the first non-empty line of each failure text.
 */
#include "cli/run_summary.h"

#include <algorithm>
#include <cstdio>

namespace stbflash {

namespace {

std::string FirstLine(const std::string& text) {
  std::size_t start = text.find_first_not_of("\r\n");
  if (start == std::string::npos) return {};
  std::size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

double EffectiveKbits(const TransferFigures& figures) {
  if (figures.seconds <= 0) return 0;
  // Image bytes, not line bytes, over the time: 1000000 bytes in 10 s give 8000000 / 10 / 1000 =
  // 800 kbit/s.
  return static_cast<double>(figures.imageBytes) * 8.0 / figures.seconds / 1000.0;
}

std::string FormatTransferSummary(const TransferFigures& figures) {
  const auto image = static_cast<unsigned long long>(figures.imageBytes);
  const auto line = static_cast<unsigned long long>(figures.lineBytes);
  const double rate = EffectiveKbits(figures);
  char text[192];
  // A download whose line bytes are fewer than its image bytes was compressed, so its rate is
  // called effective.
  if (figures.phase == RunStep::kDump)
    std::snprintf(text, sizeof text, "Read %llu bytes in %.1f seconds (%.1f kbit/s).", image, figures.seconds, rate);
  else if (line < image)
    std::snprintf(text, sizeof text,
                  "Wrote %llu bytes (%llu compressed) at 0x%08X in %.1f seconds (effective %.1f kbit/s).", image, line,
                  figures.address, figures.seconds, rate);
  else
    std::snprintf(text, sizeof text, "Wrote %llu bytes at 0x%08X in %.1f seconds (%.1f kbit/s).", image,
                  figures.address, figures.seconds, rate);
  return text;
}

std::string FormatResultTable(const std::vector<PortResult>& results) {
  // Columns start at the heading widths ("Port" is 4, "Result" is 6) and grow to fit the longest
  // port and result text.
  std::size_t portWidth = 4, resultWidth = 6;
  std::vector<std::string> texts;
  for (const PortResult& r : results) {
    texts.push_back(r.ok ? "OK" : FirstLine(r.failure).empty() ? "failed" : FirstLine(r.failure));
    portWidth = std::max(portWidth, r.port.size());
    resultWidth = std::max(resultWidth, texts.back().size());
  }
  std::string table =
      PadRight("Port", portWidth) + "  " + PadRight("Result", resultWidth) + "        Time          Rate\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PortResult& r = results[i];
    char figures[64];
    char rate[32] = "-";
    if (r.transfer) std::snprintf(rate, sizeof rate, "%.1f kbit/s", EffectiveKbits(*r.transfer));
    // Time and rate are right-aligned in fixed widths; a run without transfer figures shows "-" as
    // its rate.
    std::snprintf(figures, sizeof figures, "%8.1f s  %12s", r.seconds, rate);
    table += PadRight(r.port, portWidth) + "  " + PadRight(texts[i], resultWidth) + "  " + figures + "\n";
  }
  return table;
}

}  // namespace stbflash
