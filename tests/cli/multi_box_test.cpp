// One stbflash command upgrading several stbsim boxes at once: each box gets
// its flash, a box that fails fails alone, and the output says which is which.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/box_run.h"
#include "cli_process.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace {

using Json = nlohmann::json;
using stbtest::CliProcess;
using stbtest::CliResult;

constexpr int kRunLimitMs = 180000;
constexpr int kTraceLimitMs = 60000;
constexpr std::size_t kBoot = 8 * 1024;

std::vector<std::string> QuickBox(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--reset-after", "20", "--flash-size", "262144"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Show(const CliResult& r) {
  return "exit " + std::to_string(r.status) + "\nout:\n" + r.out + "\nerr:\n" + r.err;
}

// The table's line for `port`.
std::string TableLine(const std::string& out, const std::string& port) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(port + " ", 0) == 0) return line;
  return {};
}

class MultiBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    firmware = stbtest::StandardFirmware(96 * 1024, kBoot, 2).Build();
    ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", firmware));
  }

  std::vector<std::string> UpgradeArgs(const std::vector<SimProcess*>& boxes, std::vector<std::string> extra) {
    std::vector<std::string> args = {"upgrade", "--project-dir", STBFLASH_EXAMPLES};
    for (SimProcess* box : boxes) args.insert(args.end(), {"--port", box->SlavePath()});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir / "fw.bin");
    return args;
  }

  bool Burned(const SimProcess& box) const {
    std::vector<std::uint8_t> flash = box.ReadFlash();
    return flash.size() >= firmware.size() &&
           std::equal(firmware.begin() + kBoot, firmware.end(), flash.begin() + kBoot);
  }

  stbtest::PrivateDir dir;
  std::vector<std::uint8_t> firmware;
};

// On a terminal each port keeps a line of its own, redrawn in place, while
// the block fits on the screen; a terminal too short for it gets every line
// as it comes, with its port, as a file would.
TEST_F(MultiBoxTest, APortLineBlockOnlyWhereTheTerminalHoldsIt) {
  struct Case {
    unsigned short rows;
    bool block;
  };
  for (const Case c : {Case{3, false}, Case{24, true}}) {
    SCOPED_TRACE(c.rows);
    SimProcess a(QuickBox()), b(QuickBox());
    for (SimProcess* box : {&a, &b}) ASSERT_TRUE(box->Ok()) << box->Error();
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int screenFd = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screenFd, 0);
    winsize size{};
    size.ws_row = c.rows;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(screenFd, TIOCSWINSZ, &size), 0);
    // What the terminal shows, read until the last writer has closed it.
    std::string screen;
    std::thread reader([&] {
      char buffer[4096];
      for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(n));
    });

    CliProcess cli(STBFLASH_PATH, UpgradeArgs({&a, &b}, {"--yes"}), dir.path(), "", screenFd);
    CliResult r = cli.Wait(kRunLimitMs);
    close(screenFd);
    reader.join();
    close(terminal);
    EXPECT_EQ(r.status, 0) << Show(r) << screen;
    EXPECT_EQ(Has(screen, "\033["), c.block) << screen;
    for (SimProcess* box : {&a, &b}) EXPECT_EQ(Has(screen, box->SlavePath() + ": Download: 100%"), !c.block) << screen;
  }
}

TEST_F(MultiBoxTest, ThreeBoxesAtOnceAndTheOneThatFailsIsNamed) {
  SimProcess a(QuickBox()), b(QuickBox({"--burn-fail", "7"})), c(QuickBox());
  for (SimProcess* box : {&a, &b, &c}) ASSERT_TRUE(box->Ok()) << box->Error();

  CliProcess cli(STBFLASH_PATH, UpgradeArgs({&a, &b, &c}, {"--yes", "--log", dir / "run.log"}), dir.path());
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 1) << Show(r);

  EXPECT_TRUE(Burned(a));
  EXPECT_TRUE(Burned(c));
  EXPECT_FALSE(Burned(b));
  for (SimProcess* box : {&a, &b, &c}) EXPECT_EQ(box->TraceMatching("burn start").size(), 1u) << box->SlavePath();

  // Not a terminal: every line carries its port.
  for (SimProcess* box : {&a, &b, &c}) {
    const std::string port = box->SlavePath();
    EXPECT_TRUE(Has(r.out, port + ": Synchronizing STBs ...\n" + port + ": Please reset target!\n")) << r.out;
    EXPECT_TRUE(Has(r.out, port + ": Start burning. DO NOT power off!\n")) << r.out;
    EXPECT_TRUE(Has(r.err, port + ": Download: 100% (88.0 KiB of 88.0 KiB)\n")) << r.err;
  }
  EXPECT_TRUE(Has(r.out, a.SlavePath() + ": Program upgrade finished successfully .\n")) << r.out;
  EXPECT_FALSE(Has(r.out, b.SlavePath() + ": Program upgrade finished successfully")) << r.out;

  // The table: OK for the good boxes, the burn's failure for the other.
  const std::string failed = TableLine(r.out, b.SlavePath());
  EXPECT_TRUE(Has(r.out, "\nPort ")) << r.out;
  EXPECT_TRUE(Has(TableLine(r.out, a.SlavePath()), "  OK  ")) << r.out;
  EXPECT_TRUE(Has(TableLine(r.out, c.SlavePath()), "  OK  ")) << r.out;
  EXPECT_FALSE(Has(failed, "  OK  ")) << r.out;
  EXPECT_TRUE(Has(failed, "fail")) << failed;
  EXPECT_TRUE(Has(failed, " s ")) << "the run's time: " << failed;

  // One log per port, each with its own run only.
  for (SimProcess* box : {&a, &b, &c}) {
    const std::string name = "pts" + box->SlavePath().substr(std::string("/dev/pts/").size());
    const std::string log = stbtest::ReadText(dir / ("run." + name + ".log"));
    EXPECT_TRUE(Has(log, "device " + box->SlavePath())) << name << "\n" << log;
    EXPECT_TRUE(Has(log, "firmware check: boot-loader chunk of 8192 bytes")) << log;
    for (SimProcess* other : {&a, &b, &c}) {
      if (other != box) {
        EXPECT_FALSE(Has(log, "device " + other->SlavePath())) << log;
      }
    }
    EXPECT_TRUE(Has(log, box == &b ? "run ended: exit status 1" : "run ended: exit status 0")) << log;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "run.log"));
}

// The question is asked once, when every run still going has its download in
// the box: a box that failed on the way holds nobody up. With --json every
// event says whose it is.
TEST_F(MultiBoxTest, OneQuestionForAllAndJsonNamesThePorts) {
  SimProcess a(QuickBox()), bad(QuickBox({"--fail-command", "transfer:65540"})), c(QuickBox());
  for (SimProcess* box : {&a, &bad, &c}) ASSERT_TRUE(box->Ok()) << box->Error();

  CliProcess cli(STBFLASH_PATH, UpgradeArgs({&a, &bad, &c}, {"--json"}), dir.path(), "y\n");
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Burned(a));
  EXPECT_TRUE(Burned(c));
  EXPECT_TRUE(bad.TraceMatching("burn start").empty());

  std::size_t prompts = 0;
  for (std::size_t at = r.err.find(kBurnPrompt); at != std::string::npos; at = r.err.find(kBurnPrompt, at + 1))
    ++prompts;
  EXPECT_EQ(prompts, 1u) << r.err;

  const std::set<std::string> ports = {a.SlavePath(), bad.SlavePath(), c.SlavePath()};
  std::set<std::string> seen;
  std::istringstream lines(r.out);
  std::string line;
  Json result;
  while (std::getline(lines, line)) {
    Json event = Json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << "not JSON: " << line;
    if (event["event"] == "result") {
      result = event;
      continue;
    }
    ASSERT_TRUE(event.contains("port")) << line;
    EXPECT_EQ(ports.count(event["port"]), 1u) << line;
    seen.insert(event["port"].get<std::string>());
  }
  EXPECT_EQ(seen, ports);
  ASSERT_TRUE(result.is_object()) << "the result comes last: " << r.out;
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["exit"], 1);
  ASSERT_EQ(result["ports"].size(), 3u) << result;
  for (const Json& port : result["ports"]) {
    const bool good = port["port"] != bad.SlavePath();
    EXPECT_EQ(port["ok"], good) << port;
    EXPECT_EQ(port.contains("failure"), !good) << port;
  }
  EXPECT_EQ(result["ports"][1]["failure"], "Downloading data is failed.\n\nClick \"Back\" to try again.") << result;
}

// Ctrl-C cancels every run that can still be cancelled.
TEST_F(MultiBoxTest, CtrlCCancelsEveryRun) {
  std::vector<std::uint8_t> big = stbtest::StandardFirmware(200 * 1024, kBoot, 2).Build();
  ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", big));
  SimProcess a(QuickBox({"--pace"})), b(QuickBox({"--pace"}));
  for (SimProcess* box : {&a, &b}) ASSERT_TRUE(box->Ok()) << box->Error();

  CliProcess cli(STBFLASH_PATH, UpgradeArgs({&a, &b}, {"--yes", "--no-compress"}), dir.path());
  for (SimProcess* box : {&a, &b}) ASSERT_TRUE(box->WaitForTrace("transfer start", kTraceLimitMs)) << cli.Err();
  cli.Interrupt();
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 1) << Show(r);
  for (SimProcess* box : {&a, &b}) {
    EXPECT_TRUE(Has(r.err, box->SlavePath() + ": User cancel data downloading.\n")) << r.err;
    EXPECT_TRUE(box->TraceMatching("burn start").empty());
  }
}

// Two links of the same name would give one log file for two runs: refused
// before any box is touched.
TEST_F(MultiBoxTest, PortsThatWouldShareALogAreRefused) {
  CliProcess cli(STBFLASH_PATH,
                 {"upgrade", "--yes", "--port", dir / "a-link", "--port", dir / "x/a-link", "--log", dir / "run.log",
                  dir / "fw.bin"},
                 dir.path());
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "would share the log file " + dir / "run.a-link.log")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "run.a-link.log"));
}

}  // namespace
