/*
 * Checks the end-of-run summaries. FormatTransferSummary writes the sentence, FormatResultTable
 * lays out each port's row, and JsonEvents feeds a TerminalReporter while writing JSON lines.
 * WriteJsonResult writes the final JSON result, and PortLogPath names each port's log.
 * TransferFigures carries the step, the image bytes, the bytes sent on the line, the address and
 * the seconds. The rate always comes from the image bytes at 1000 bits per kbit, so compression
 * raises it; the test names that an "effective" rate.
 */
#include "cli/run_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/json_events.h"
#include "cli/run_log.h"
#include "cli/terminal_reporter.h"
#include "support/captured_file.h"

using namespace stbflash;

namespace {

using Json = nlohmann::json;

using Capture = stbtest::CapturedFile;

TEST(RunSummary, TheLineSaysWhatMovedHowFastAndWhere) {
  struct Case {
    TransferFigures figures;
    const char* line;
  };
  // Worked example: 8323072 bytes × 8 / 232.4 s gives 286.5 kbit/s, although only 2283418 bytes
  // crossed the line.
  const Case cases[] = {
      {{RunStep::kDownload, 8323072, 2283418, 0x10000, 232.4},
       "Wrote 8323072 bytes (2283418 compressed) at 0x00010000 in 232.4 seconds (effective 286.5 kbit/s)."},
      // Sent as read (--no-compress, or nothing gained): no "compressed"
      // part, and the rate is the line's own.
      {{RunStep::kDownload, 90112, 90112, 0x2000, 8.0},
       "Wrote 90112 bytes at 0x00002000 in 8.0 seconds (90.1 kbit/s)."},
      {{RunStep::kDownload, 98304, 98304, 0, 0}, "Wrote 98304 bytes at 0x00000000 in 0.0 seconds (0.0 kbit/s)."},
      {{RunStep::kDump, 8388608, 8388608, 0, 847.1}, "Read 8388608 bytes in 847.1 seconds (79.2 kbit/s)."},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTransferSummary(c.figures), c.line);
}

TEST(RunSummary, TheTableNamesEachPortsResultTimeAndRate) {
  // A failure shows only its first paragraph in the table, without the button advice. A port
  // without figures shows "-" as its rate, and its time is rounded to one decimal (232.44 becomes
  // 232.4).
  std::vector<PortResult> results = {
      {"/dev/ttyUSB0", true, "", 232.44, TransferFigures{RunStep::kDownload, 8323072, 2283418, 0x10000, 232.4}},
      {"/dev/pts/12", false, "Burning flash is failed.\n\nClick \"Back\" to try again.", 12.0, std::nullopt},
  };
  EXPECT_EQ(FormatResultTable(results),
            "Port          Result                          Time          Rate\n"
            "/dev/ttyUSB0  OK                           232.4 s  286.5 kbit/s\n"
            "/dev/pts/12   Burning flash is failed.      12.0 s             -\n");
}

TEST(RunSummary, AReporterPrintsTheSummaryAndTheVerifyAndJsonCarriesThem) {
  Capture out, err, json;
  TerminalReporter::Config config;
  config.out = out.file();
  config.err = err.file();
  TerminalReporter reporter(config);
  // JsonEvents passes each event on to the reporter, so the lines still reach out, and tags each
  // JSON line with the port it was given.
  JsonEvents events(reporter, json.file(), "/dev/ttyUSB3");
  // 4000 bytes in 2 s gives 32000 bits/s, which is 16.0 kbit/s; the 1000 line bytes make up the
  // "compressed" part.
  const TransferFigures figures{RunStep::kDownload, 4000, 1000, 0x2000, 2.0};
  events.OnTransferDone(figures);
  events.OnVerified();

  EXPECT_EQ(out.Text(),
            "Wrote 4000 bytes (1000 compressed) at 0x00002000 in 2.0 seconds (effective 16.0 kbit/s).\n"
            "Verified.\n");
  // The reporter's outcome keeps the figures and the verify flag, in addition to printing them.
  EXPECT_EQ(reporter.Outcome().transfer->lineBytes, 1000u);
  EXPECT_TRUE(reporter.Outcome().verified);

  std::string lines = json.Text();
  std::size_t cut = lines.find('\n');
  // The first JSON line is the summary event; its "text" is the same sentence the terminal shows.
  EXPECT_EQ(Json::parse(lines.substr(0, cut)), (Json{{"event", "summary"},
                                                     {"port", "/dev/ttyUSB3"},
                                                     {"phase", "download"},
                                                     {"bytes", 4000},
                                                     {"line_bytes", 1000},
                                                     {"address", 0x2000},
                                                     {"seconds", 2.0},
                                                     {"kbit_s", 16.0},
                                                     {"text", FormatTransferSummary(figures)}}));
  EXPECT_EQ(Json::parse(lines.substr(cut + 1)), (Json{{"event", "verified"}, {"port", "/dev/ttyUSB3"}}));

  // The figures end up in the result line too, for one port and for several.
  Capture result;
  // For one port, the port's fields sit at the top level of the result object; for several ports,
  // each goes into a "ports" array under an overall "ok".
  WriteJsonResult(result.file(), 0, {{"/dev/ttyUSB3", true, "", 3.5, figures}});
  Json one = Json::parse(result.Text());
  EXPECT_EQ(one["port"], "/dev/ttyUSB3");
  EXPECT_EQ(one["summary"]["line_bytes"], 1000);
  Capture results;
  WriteJsonResult(results.file(), 1, {{"A", true, "", 3.5, figures}, {"B", false, "Wrong file!", 0, std::nullopt}});
  Json several = Json::parse(results.Text());
  EXPECT_EQ(several["ok"], false);
  EXPECT_EQ(several["ports"][0]["summary"]["kbit_s"], 16.0);
  // A port without figures has no "summary" key, only its failure text and seconds.
  EXPECT_EQ(several["ports"][1], (Json{{"port", "B"}, {"ok", false}, {"failure", "Wrong file!"}, {"seconds", 0.0}}));
}

// The port's name is put before the log file's last extension. Under /dev the rest of the path is
// used with its slashes removed (pts/3 becomes pts3); elsewhere only the last component is used. A
// dot in a directory name is not an extension, so a name without one simply gets the port
// appended.
TEST(RunSummary, EachPortsLogTakesThePortsNameBeforeTheExtension) {
  const std::pair<std::string, std::string> cases[][2] = {
      {{"run.log", "/dev/ttyUSB0"}, {"run.ttyUSB0.log", ""}},
      {{"run.log", "/dev/pts/3"}, {"run.pts3.log", ""}},
      {{"logs/line.2/run", "/dev/ttyS1"}, {"logs/line.2/run.ttyS1", ""}},
      {{"/tmp/a.b.txt", "/tmp/box/link"}, {"/tmp/a.b.link.txt", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(PortLogPath(c[0].first, c[0].second), c[1].first) << c[0].first;
}

}  // namespace
