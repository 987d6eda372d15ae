/*
 * Checks TerminalReporter, the RunObserver that turns a run's events into terminal text. Step
 * texts and "Done" go to out; progress, failures and message boxes go to err. The reporter also
 * hands out a single burn request after each download and builds a RunOutcome. Progress arrives
 * through RunSession's Show*Progress calls once the test has stored the reporter in
 * session.observer. Later tests cover the bar mode with an injected clock and width, whole lines
 * under concurrent calls, and events written to the log given in the config.
 */
#include "cli/terminal_reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "operations/burn.h"
#include "operations/dump.h"
#include "session/shared_state.h"
#include "support/captured_file.h"
#include "support/private_dir.h"

using namespace stbflash;

namespace {

using Capture = stbtest::CapturedFile;

// A status with an inner newline, which is printed whole, both lines together.
const char kSyncText[] = "Synchronizing STBs ...\nPlease reset target!";

// The events a connect thread and a worker send on a good upgrade, up to the
// end of the download of a 10000-byte image; the progress goes through the
// session, whose observer `r` is.
void ConnectAndDownload(const RunSession& session, RunObserver& r) {
  r.OnStatus(RunStep::kSynchronise, kSyncText);
  r.OnStepDone(RunStep::kSynchronise);
  r.OnHandOver();
  r.OnStatus(RunStep::kSerialTest, "Check serial port status ...");
  r.OnStepDone(RunStep::kSerialTest);
  r.OnStatus(RunStep::kDownload, "Start downloading ...");
  r.OnProgress(RunStep::kDownload, 0, 10000);
  // 101 calls in 100-byte steps reach the reporter only through the session. The reporter prints
  // one line per 10%, starting at 10%, so these give ten download lines.
  for (int p = 0; p <= 100; ++p) session.ShowTransferProgress(p * 100, 10000);
  r.OnStepDone(RunStep::kDownload);
  r.OnBurnQuestion("Warning:\n\nClick \"Next\" to start burning. Old data will be lost.");
}

// The session is built on a port that is never opened; the tests use only its observer slot and
// its progress and failure calls.
class ReporterTest : public ::testing::Test {
 protected:
  Capture out, err;
  SerialPort port;  // never opened
  RunSession session{port};
};

TEST_F(ReporterTest, AnUpgradeReadsAsTheWizardsLinesWithPlainProgress) {
  TerminalReporter::Config config;
  config.operation = 0;
  config.out = out.file();
  config.err = err.file();
  // The percent comes from the progress counts, but the byte figures come from jobBytes. So 10%
  // prints as 1.0 KiB of 10.0 KiB, because 10240 / 10 is 1024.
  config.jobBytes = [](TerminalReporter::Job) { return 10240; };
  TerminalReporter reporter(config);
  session.observer.store(&reporter);

  ConnectAndDownload(session, reporter);
  // OnBurnQuestion arms exactly one request; taking it clears it.
  EXPECT_TRUE(reporter.TakeBurnRequest());
  EXPECT_FALSE(reporter.TakeBurnRequest()) << "one request per download";

  reporter.PrintOut(kBurnWarningText);  // the main thread, as the burn starts
  reporter.OnProgress(RunStep::kBurn, 0, 10000);
  // Burn progress in 5% steps still yields one line per 10%, which is ten lines; with the ten
  // download lines that makes the 20 counted below.
  for (int p = 0; p <= 100; p += 5) session.ShowBurnProgress(p * 100, 10000);
  reporter.OnOperationEnd(RunStep::kBurn, true, kBurnSuccessText);

  EXPECT_EQ(out.Text(),
            "Synchronizing STBs ...\nPlease reset target!\n"
            "Done\n"
            "Check serial port status ...\n"
            "Done\n"
            "Start downloading ...\n"
            "Done\n"
            "Start burning. DO NOT power off!\n"
            "Program upgrade finished successfully .\n");
  std::string progress = err.Text();
  EXPECT_NE(progress.find("Download: 10% (1.0 KiB of 10.0 KiB)\n"), std::string::npos) << progress;
  EXPECT_NE(progress.find("Download: 100% (10.0 KiB of 10.0 KiB)\n"), std::string::npos) << progress;
  EXPECT_NE(progress.find("Burn: 50%"), std::string::npos) << progress;
  EXPECT_EQ(progress.find("Download: 0%"), std::string::npos) << "lines start at 10 %";
  EXPECT_EQ(progress.find("Download: 11%"), std::string::npos) << "one line per 10 %";
  int lines = 0;
  for (char c : progress) lines += c == '\n';
  EXPECT_EQ(lines, 20) << progress;

  RunOutcome outcome = reporter.Outcome();
  EXPECT_TRUE(outcome.success);
  EXPECT_TRUE(outcome.burnRequested);
  EXPECT_TRUE(outcome.failure.empty());
}

TEST_F(ReporterTest, FailuresGoToStderrWithoutTheButtonAdviceAndTheLastOneCounts) {
  TerminalReporter::Config config;
  config.out = out.file();
  config.err = err.file();
  config.operation = 1;
  TerminalReporter reporter(config);
  session.observer.store(&reporter);

  // The dump that cannot create its file reports twice; the second text
  // replaces the first on the page.
  session.ReportFailure("Can not open dumping file!.\n\nClick \"Back\" to try again.");
  session.ReportFailure("Dumping STB data is failed.\n\nClick \"Back\" to try again.");
  session.ReportFailure("Dumping STB data is failed.\n\nClick \"Back\" to try again.");

  EXPECT_EQ(err.Text(), "Can not open dumping file!.\nDumping STB data is failed.\n");
  EXPECT_EQ(out.Text(), "");
  RunOutcome outcome = reporter.Outcome();
  EXPECT_FALSE(outcome.success);
  // The outcome keeps the last failure's full text, button advice included, not the shortened one.
  EXPECT_EQ(outcome.failure, "Dumping STB data is failed.\n\nClick \"Back\" to try again.");
}

TEST_F(ReporterTest, BurnFailureIsAFailureAndDumpModeNeverAsksToBurn) {
  TerminalReporter::Config config;
  config.out = out.file();
  config.err = err.file();
  config.operation = 1;
  TerminalReporter dump(config);
  session.observer.store(&dump);
  // In dump mode (operation 1) no burn request is ever armed.
  EXPECT_FALSE(dump.TakeBurnRequest());
  dump.OnOperationEnd(RunStep::kDump, true, kDumpFinishedText);
  EXPECT_EQ(out.Text(), "STB data dump finished successfully .\n");
  EXPECT_TRUE(dump.Outcome().success);

  Capture err2;
  config.operation = 0;
  config.err = err2.file();
  TerminalReporter upgrade(config);
  session.observer.store(&upgrade);
  // A burn that ends badly counts as a failure even though a burn outcome is reported through
  // OnOperationEnd.
  upgrade.OnOperationEnd(RunStep::kBurn, false, kBurnFailureText);
  EXPECT_EQ(err2.Text(), "Burning flash is failed.\n");
  EXPECT_EQ(upgrade.Outcome().failure, "Burning flash is failed.\n\nClick \"Back\" to try again.");
  EXPECT_FALSE(upgrade.Outcome().success);
}

TEST_F(ReporterTest, MessageBoxesArePrintedAndAnsweredCautiously) {
  TerminalReporter::Config config;
  config.out = out.file();
  config.err = err.file();
  TerminalReporter reporter(config);
  // A box is printed as "title: text" on err. An OK box is answered OK and a yes/no box is
  // answered No, and the error box's text is kept in the outcome.
  EXPECT_EQ(reporter.Ask("Can not open serial port!", "Error", kIconError, kMbOk), kAnswerOk);
  EXPECT_EQ(reporter.Ask("Are you sure?", "Exit", kIconExclamation, kMbYesNo), kAnswerNo);
  EXPECT_EQ(err.Text(), "Error: Can not open serial port!\nExit: Are you sure?\n");
  EXPECT_EQ(reporter.Outcome().errorBox, "Can not open serial port!");
}

TEST_F(ReporterTest, BarOnATerminalEndsItsLineBeforeOtherOutput) {
  // One stream for both, as on a terminal, so the order shows.
  TerminalReporter::Config config;
  config.out = out.file();
  config.err = out.file();
  config.progressBar = true;
  config.width = 100;
  // The injected clock moves on 2 s between the first byte and the half-way call. Half of 1 MiB in
  // 2 s gives 256 KiB/s and 0:02 left.
  double now = 100.0;
  config.clock = [&now] { return now; };
  // 1 << 20 matches the progress total, so the bar's bytes read 512.0 KiB of 1.00 MiB.
  config.jobBytes = [](TerminalReporter::Job) { return 1 << 20; };
  TerminalReporter reporter(config);
  session.observer.store(&reporter);

  reporter.OnProgress(RunStep::kDownload, 0, 1 << 20);
  session.ShowTransferProgress(1, 1 << 20);
  now += 2;
  session.ShowTransferProgress(1 << 19, 1 << 20);
  session.ReportFailure("User cancel data downloading.\n\nClick \"Back\" to try again.");

  std::string text = out.Text();
  std::size_t bar = text.rfind("\rDownload [###");
  ASSERT_NE(bar, std::string::npos) << text;
  std::string last = text.substr(bar + 1, text.find('\n', bar) - bar - 1);
  for (const char* field : {" 50% ", " 512.0 KiB/1.00 MiB ", " 256.0 KiB/s ", " 0:02 left"})
    EXPECT_NE(last.find(field), std::string::npos) << field << " in " << last;
  // The bar is redrawn after '\r' and ends with an erase-to-end-of-line; the erase must come
  // within the 100 columns.
  EXPECT_LE(last.find("\033[K"), 100u) << "the bar fits the width";
  // Before any other text, the open bar line is closed with the erase and a newline, so the
  // failure starts on a fresh line.
  EXPECT_NE(text.find("\033[K\nUser cancel data downloading.\n"), std::string::npos) << text;
}

TEST_F(ReporterTest, CallsFromSeveralThreadsKeepLinesWhole) {
  TerminalReporter::Config config;
  config.operation = 1;  // a dump
  config.out = out.file();
  config.err = out.file();
  TerminalReporter reporter(config);
  session.observer.store(&reporter);
  // Three writers share one stream: 200 status lines from this thread, 200 "main" lines from the
  // test thread, and dump progress from a third.
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      reporter.OnStatus(RunStep::kDump, "line " + std::to_string(i));
    }
  });
  std::thread progress([this] {
    for (int p = 0; p <= 100; ++p) session.ShowDumpProgress(p, 100);
  });
  for (int i = 0; i < 200; ++i) reporter.PrintOut("main");
  worker.join();
  progress.join();
  std::string text = out.Text();
  std::size_t start = 0, lines = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    EXPECT_TRUE(line == "main" || line.rfind("line ", 0) == 0 || line.rfind("Dump: ", 0) == 0) << line;
    ++lines;
    start = end + 1;
  }
  // Dump progress from 0 to 100 of 100 adds ten lines, one per 10%; any interleaving inside a line
  // would break the prefix check above.
  EXPECT_EQ(lines, 200u + 200u + 10u);
}

// The reporter writes its run's log itself: an event from any thread
// reaches the log it was given, and no other.
TEST_F(ReporterTest, EventsFromAnyThreadReachTheRunsOwnLog) {
  // Two logs are opened so that the test can show an event goes only to the one named in
  // config.log, even when it comes from another thread.
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  RunLogFile mine, other;
  ASSERT_TRUE(mine.Open(dir / "mine.log", nullptr));
  ASSERT_TRUE(other.Open(dir / "other.log", nullptr));
  TerminalReporter::Config config;
  config.out = out.file();
  config.err = err.file();
  config.log = &mine;
  TerminalReporter reporter(config);
  std::thread([&] { reporter.OnStatus(RunStep::kSynchronise, "Synchronizing STBs ..."); }).join();
  mine.Close();
  other.Close();
  // The log line names the step in lower case before the status text.
  EXPECT_NE(stbtest::ReadText(dir / "mine.log").find("status synchronise: Synchronizing STBs ..."), std::string::npos)
      << stbtest::ReadText(dir / "mine.log");
  EXPECT_EQ(stbtest::ReadText(dir / "other.log"), "");
}

// A paragraph that starts with Click "…" is dropped, together with the blank line before it. A
// single newline inside a paragraph is kept, and text without such paragraphs, the empty string
// included, comes back unchanged.
TEST(TerminalText, DropsTheParagraphsAboutButtons) {
  const std::pair<const char*, const char*> cases[] = {
      {"User cancel connecting.\n\nClick \"Back\" to try again.", "User cancel connecting."},
      {"Program upgrade finished successfully .\n\nClick \"Next\" to upgrade other data.\n\nClick \"Finished\" to "
       "exit.",
       "Program upgrade finished successfully ."},
      {"Synchronizing STBs ...\nPlease reset target!", "Synchronizing STBs ...\nPlease reset target!"},
      {"Can not find a, b in /x.\n\nClick \"Back\" to try again.", "Can not find a, b in /x."},
      {"Wrong file!", "Wrong file!"},
      {"", ""},
  };
  for (auto [in, expected] : cases) EXPECT_EQ(TerminalText(in), expected) << in;
}

}  // namespace
