// The wizard's view of a run's events: the pages' controls as the adapter
// sets them, the time label of the phase under way, and the run log.
#include "ui/wizard_run_observer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/recording_reporter.h"

using namespace stbflash;

namespace {

// What follows a leading "M:SS elapsed", or nothing when the text does not
// start so.
std::optional<std::string> AfterElapsed(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string::npos || text.size() < colon + 3) return std::nullopt;
  for (std::size_t i = 0; i < colon + 3; ++i)
    if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  const std::string word = " elapsed";
  if (text.compare(colon + 3, word.size(), word) != 0) return std::nullopt;
  return text.substr(colon + 3 + word.size());
}

// ", RATE UNIT/s" with a number and B, kB or MB.
bool IsRate(const std::string& text) {
  if (text.rfind(", ", 0) != 0) return false;
  char* end = nullptr;
  std::strtod(text.c_str() + 2, &end);
  if (end == text.c_str() + 2) return false;
  const std::string unit(end);
  return unit == " B/s" || unit == " kB/s" || unit == " MB/s";
}

bool Logged(const RunLogBuffer& log, const std::string& text) {
  for (const std::string& line : log.Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(WizardRunObserver, TimeLabelFollowsThePhaseAndStopsWhenItIsCutShort) {
  stbtest::RecordingReporter pages;
  RunLogBuffer log;
  WizardRunObserver observer(pages, log);

  observer.OnStatus(RunStep::kDownload, "Start downloading ...");
  observer.OnProgress(RunStep::kDownload, 0, 4096);
  EXPECT_TRUE(pages.Visible(kCtlTransferTime));
  EXPECT_EQ(pages.Text(kCtlTransferTime), "0:00 elapsed");
  EXPECT_EQ(pages.Text(kCtlTransferPct), "0%");
  observer.OnProgress(RunStep::kDownload, 4096, 4096);
  EXPECT_EQ(pages.Text(kCtlTransferPct), "100%");
  const std::string downloaded = pages.Text(kCtlTransferTime);
  const std::optional<std::string> rate = AfterElapsed(downloaded);
  EXPECT_TRUE(rate && IsRate(*rate)) << downloaded;

  // The burn has a label of its own; a failure halfway leaves no promise of
  // a rate or an end on it.
  observer.OnProgress(RunStep::kBurn, 0, 4096);
  observer.OnProgress(RunStep::kBurn, 1024, 4096);
  observer.OnOperationEnd(RunStep::kBurn, false, "");
  EXPECT_EQ(AfterElapsed(pages.Text(kCtlBurnTime)), ", stopped") << pages.Text(kCtlBurnTime);
  EXPECT_TRUE(pages.Visible(kCtlBurnFailure));
  EXPECT_EQ(pages.Text(kCtlTransferTime), downloaded);

  // A failure after a finished phase leaves its text alone.
  observer.OnProgress(RunStep::kDump, 0, 100);
  observer.OnProgress(RunStep::kDump, 100, 100);
  const std::string dumped = pages.Text(kCtlTransferTime);
  observer.OnFailure("Writing the dump file is failed.\n\nClick \"Back\" to try again.");
  EXPECT_EQ(pages.Text(kCtlTransferTime), dumped);

  for (const char* line : {"download: Start downloading ...", "download: 4096 bytes to move", "download: 4096 bytes, ",
                           "burn: failed", "failed: Writing the dump file is failed.  Click \"Back\" to try again."}) {
    EXPECT_TRUE(Logged(log, line)) << line;
  }
}

}  // namespace
