// stbflash --json against the real stbsim: every line on stdout is one JSON
// object, the events follow the run, and the last line is the result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

namespace {

using Json = nlohmann::json;
using stbtest::CliProcess;
using stbtest::CliResult;

// How long each run may take, in milliseconds, before waiting for its end gives up (120000 ms is
// two minutes).
constexpr int kRunLimitMs = 120000;

// Parses every line; a line that is not a JSON object fails the test.
std::vector<Json> Events(const std::string& out) {
  std::vector<Json> events;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions turned off, a malformed line comes back as a discarded value instead of
    // throwing, so the test reports it and goes on to the next line.
    Json event = Json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(event.is_object() && event.contains("event")) << line;
    // Only unparsable lines are dropped; a JSON value without an "event" key is flagged but kept.
    if (!event.is_discarded()) events.push_back(event);
  }
  return events;
}

// Keeps stream order, so front() and back() are the first and last events of that kind.
std::vector<Json> OfKind(const std::vector<Json>& events, const std::string& kind) {
  std::vector<Json> found;
  for (const Json& e : events)
    if (e["event"] == kind) found.push_back(e);
  return found;
}

class JsonOutputTest : public ::testing::Test {
 protected:
  // Stops the test before any run if the private directory could not be made.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  // The child runs with the private directory as its working directory; a failed start is flagged,
  // but Wait is still called so the result carries the child's output.
  CliResult Run(std::vector<std::string> args) {
    CliProcess cli(STBFLASH_PATH, std::move(args), dir.path());
    EXPECT_TRUE(cli.Started());
    return cli.Wait(kRunLimitMs);
  }
  stbtest::PrivateDir dir;
};

TEST_F(JsonOutputTest, AnUpgradeIsOneEventPerLineEndingInItsResult) {
  SimProcess sim({"--reset-after", "20", "--flash-size", "262144"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  // The image is written where the command line below names it as the file to upgrade with.
  ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", stbtest::StandardFirmware(96 * 1024, 8 * 1024, 2).Build()));
  CliResult r =
      Run({"upgrade", "--json", "--yes", "--port", sim.LinkPath(), "--project-dir", STBFLASH_EXAMPLES, dir / "fw.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Json> events = Events(r.out);
  ASSERT_FALSE(events.empty());
  // Every event names its port, so several runs can share one stream.
  for (const Json& e : events) EXPECT_EQ(e.value("port", ""), sim.LinkPath()) << e;

  // Whole-object equality: any extra or missing key in the first event fails, not just a changed
  // text.
  EXPECT_EQ(events.front(), (Json{{"event", "status"},
                                  {"port", sim.LinkPath()},
                                  {"step", "synchronise"},
                                  {"text", "Synchronizing STBs ...\nPlease reset target!"}}));
  std::vector<std::string> steps;
  for (const Json& e : OfKind(events, "done")) steps.push_back(e["step"]);
  // The done steps must come in this order; the burn's end is checked separately through
  // operation_end.
  EXPECT_EQ(steps, (std::vector<std::string>{"synchronise", "serial-test", "download"}));
  // --yes answers the burn question, but the event for it is still sent exactly once.
  EXPECT_EQ(OfKind(events, "burn_question").size(), 1u);

  // Progress in bytes: each phase starts at 0 and ends at its total.
  for (const char* phase : {"download", "burn"}) {
    std::vector<Json> progress;
    for (const Json& e : OfKind(events, "progress"))
      if (e["phase"] == phase) progress.push_back(e);
    // At least two events are needed, so the first and last checked below can differ.
    ASSERT_GE(progress.size(), 2u) << phase;
    EXPECT_EQ(progress.front()["done"], 0) << phase;
    EXPECT_EQ(progress.back()["done"], progress.back()["total"]) << phase;
    // Both fields are read as unsigned 64-bit numbers, so done never exceeds total in any event,
    // not only the last.
    for (const Json& e : progress) EXPECT_LE(e["done"].get<std::uint64_t>(), e["total"].get<std::uint64_t>());
  }
  EXPECT_EQ(OfKind(events, "operation_end").back(),
            (Json{{"event", "operation_end"},
                  {"port", sim.LinkPath()},
                  {"step", "burn"},
                  {"ok", true},
                  {"text",
                   "Program upgrade finished successfully .\n\nClick \"Next\" to upgrade other data.\n\nClick "
                   "\"Finished\" to exit."}}));
  EXPECT_EQ(OfKind(events, "run_end").back(), (Json{{"event", "run_end"}, {"port", sim.LinkPath()}, {"ok", true}}));
  // The result must be the very last line, after run_end.
  const Json& result = events.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["exit"], 0);
  // A successful run carries no failure key at all, not an empty one.
  EXPECT_FALSE(result.contains("failure")) << result;
  // The texts for people go to stderr.
  EXPECT_NE(r.err.find("Program upgrade finished successfully ."), std::string::npos) << r.err;
}

TEST_F(JsonOutputTest, AFailedRunEndsWithTheFailureText) {
  CliResult r =
      Run({"dump", "--json", "--port", dir / "no-such-tty", "--project-dir", STBFLASH_EXAMPLES, dir / "dump.bin"});
  // A port that cannot be opened is a failed run (exit 1), not a usage error (exit 2).
  EXPECT_EQ(r.status, 1);
  std::vector<Json> events = Events(r.out);
  ASSERT_FALSE(events.empty());
  // The failure text is the step's text followed by the port path and the reason.
  const std::string failure = "Opening serial port is failed.\n\nClick \"Back\" to try again.\n\n" +
                              std::string(dir / "no-such-tty") + ": no such device";
  EXPECT_EQ(OfKind(events, "failure").back()["text"], failure);
  // The result names the port path even though it was never opened.
  EXPECT_EQ(
      events.back(),
      (Json{{"event", "result"}, {"port", dir / "no-such-tty"}, {"ok", false}, {"exit", 1}, {"failure", failure}}));
}

TEST_F(JsonOutputTest, AReaderThatGoesAwayNeverEndsTheRun) {
  // As `stbflash ... --json | head -c1`: the events' reader is gone before
  // the first event. The run still goes to its end, the burn included, and
  // its exit status and its log tell how it went.
  SimProcess sim({"--reset-after", "20", "--flash-size", "262144"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  const std::vector<std::uint8_t> firmware = stbtest::StandardFirmware(96 * 1024, 8 * 1024, 2).Build();
  ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", firmware));
  int out[2];
  // The read end is closed before the child starts, so stdout has no reader from the first write
  // on.
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  CliProcess cli(STBFLASH_PATH,
                 {"upgrade", "--json", "--yes", "--include-boot", "--log", dir / "run.log", "--port", sim.LinkPath(),
                  "--project-dir", STBFLASH_EXAMPLES, dir / "fw.bin"},
                 dir.path(), "", -1, out[1]);
  // The test's own copy of the write end is closed, leaving the child's as the only one.
  close(out[1]);
  ASSERT_TRUE(cli.Started());
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::uint8_t> flash = sim.ReadFlash();
  ASSERT_GE(flash.size(), firmware.size());
  // The flash may be larger than the image; only the image's length at its start is compared.
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
  EXPECT_FALSE(sim.TraceMatching("reboot").empty()) << "the box is rebooted after the burn";
  EXPECT_NE(stbtest::ReadText(dir / "run.log").find("Program upgrade finished successfully ."), std::string::npos);
}

// Each argument list is rejected before any port is touched, with exit status 2.
TEST_F(JsonOutputTest, AUsageErrorStillEndsWithAResultLine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"upgrade", "--json", "--port", "/dev/ttyS0", "--port", "/dev/ttyS0", "fw.bin"},
           {"upgrade", "--baud", "abc", "--json", "--port", "/dev/ttyS0", "fw.bin"},
           {"dump", "--json"},
       }) {
    CliResult r = Run(args);
    EXPECT_EQ(r.status, 2);
    std::vector<Json> events = Events(r.out);
    // A usage error yields no events, only the single result line.
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["ok"], false);
    EXPECT_EQ(events.back()["exit"], 2);
    // The same words as on stderr.
    const std::string failure = events.back()["failure"];
    // The failure text on stdout must match the stderr message exactly, between the "stbflash: "
    // prefix and the line end.
    EXPECT_NE(r.err.find("stbflash: " + failure + "\n"), std::string::npos) << r.err;
  }
}

}  // namespace
