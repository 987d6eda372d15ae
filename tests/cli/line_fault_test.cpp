// The real stbflash binary when the line or the port lets it down: a box that
// vanishes or freezes mid-run, a port that will not open, a port another run
// holds. Each run must end promptly, say why, and leave no file behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli_process.h"
#include "link/serial_port.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace {

namespace fs = std::filesystem;
using stbtest::CliProcess;
using stbtest::CliResult;
using Clock = std::chrono::steady_clock;

constexpr int kRunLimitMs = 120000;
constexpr int kTraceLimitMs = 60000;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Show(const CliResult& r) {
  return "exit " + std::to_string(r.status) + "\nout:\n" + r.out + "\nerr:\n" + r.err;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Kills the box as a pulled cable or a dead board would, and waits for the
// run's end; *seconds is how long that end took.
CliResult KillBoxAndWait(SimProcess& sim, CliProcess& cli, double* seconds) {
  const auto killed = Clock::now();
  kill(sim.Pid(), SIGKILL);
  CliResult r = cli.Wait(kRunLimitMs);
  *seconds = SecondsSince(killed);
  return r;
}

// Files in `dir` other than the child's own output files.
std::vector<std::string> LeftFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("stbflash.", 0) != 0) names.push_back(name);
  }
  return names;
}

class LineFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fs::create_directory(dir / "out"));
  }

  // A box on a paced line whose flash holds data (no blank packets) and
  // whose dump packets are as large as they can be: the host spends most of
  // a dump inside a payload read.
  std::unique_ptr<SimProcess> StartSlowBox() {
    std::vector<std::uint8_t> flash(256 * 1024);
    std::mt19937 random(7);
    for (auto& b : flash) b = static_cast<std::uint8_t>(random());
    std::string flashPath = dir / "flash.bin";
    EXPECT_TRUE(stbtest::WriteBytes(flashPath, flash));
    SimProcess::Options options;
    options.flashPath = flashPath;
    options.args = {"--reset-after", "20", "--pace", "--dump-packet-size", "2040"};
    auto sim = std::make_unique<SimProcess>(options);
    EXPECT_TRUE(sim->Ok()) << sim->Error();
    return sim;
  }

  std::vector<std::string> DumpArgs(const std::string& port) {
    return {"dump", "--port", port, "--project-dir", STBFLASH_EXAMPLES, dir / "out/dump.bin"};
  }

  stbtest::PrivateDir dir;
};

// The box is killed mid-dump: the host sees the line hang up and ends at
// once with the dump's text and the reason, instead of sitting in a read
// whose limit is half an hour.
TEST_F(LineFaultTest, BoxThatVanishesMidDumpEndsTheRunInSeconds) {
  auto sim = StartSlowBox();
  ASSERT_TRUE(sim->Ok());
  CliProcess cli(STBFLASH_PATH, DumpArgs(sim->LinkPath()), dir.path());
  ASSERT_TRUE(sim->WaitForTrace("num=3 blank=0", kTraceLimitMs));
  double took = 0;
  CliResult r = KillBoxAndWait(*sim, cli, &took);
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Dumping STB data is failed.")) << r.err;
  EXPECT_TRUE(Has(r.err, sim->LinkPath() + ": the line hung up")) << r.err;
  EXPECT_TRUE(LeftFiles(dir / "out").empty()) << "no dump file, no temporary file";
}

// The box freezes in the middle of a packet (the line stays up, no byte
// comes): Ctrl-C ends the run within about a second, and the port is free
// for the next run at once.
TEST_F(LineFaultTest, CtrlCDuringAStalledPacketEndsTheRunPromptly) {
  auto sim = StartSlowBox();
  ASSERT_TRUE(sim->Ok());
  CliProcess cli(STBFLASH_PATH, DumpArgs(sim->LinkPath()), dir.path());
  ASSERT_TRUE(sim->WaitForTrace("num=3 blank=0", kTraceLimitMs));
  kill(sim->Pid(), SIGSTOP);
  auto interrupted = Clock::now();
  cli.Interrupt();
  CliResult r = cli.Wait(kRunLimitMs);
  const double took = SecondsSince(interrupted);
  kill(sim->Pid(), SIGCONT);
  EXPECT_LT(took, 3.0) << "the read looks at the cancel flag at least every " << kCancelLookMs << " ms";
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Dumping STB data is failed.")) << r.err;
  EXPECT_TRUE(LeftFiles(dir / "out").empty());
  SerialPort next;
  EXPECT_TRUE(next.Open(sim->LinkPath(), 115200, kParityEven, 1)) << next.LastError();
}

// The box dies while it burns: the burn cannot be cancelled, but a line that
// hung up brings no final report, so the run fails at once instead of
// waiting out the box's silence.
TEST_F(LineFaultTest, BoxThatVanishesMidBurnFailsTheBurnAtOnce) {
  SimProcess sim({"--reset-after", "20", "--flash-size", "262144", "--burn-rate", "16"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  ASSERT_TRUE(stbtest::WriteBytes(dir / "fw.bin", stbtest::StandardFirmware(96 * 1024, 8 * 1024, 2).Build()));
  CliProcess cli(STBFLASH_PATH,
                 {"upgrade", "--port", sim.LinkPath(), "--project-dir", STBFLASH_EXAMPLES, "--yes", dir / "fw.bin"},
                 dir.path());
  ASSERT_TRUE(sim.WaitForTrace("burn start", kTraceLimitMs));
  double took = 0;
  CliResult r = KillBoxAndWait(sim, cli, &took);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(r.status, 1) << Show(r);
  // The line's state says why.
  EXPECT_TRUE(Has(r.err, "Burning flash is failed.\n" + sim.LinkPath() + ": the line hung up")) << r.err;
  EXPECT_FALSE(Has(r.out, "Program upgrade finished successfully")) << r.out;
}

// Killed while it waits for the operator to reset the box: the line hangs up
// and the synchronisation ends with the port's failure and its reason,
// instead of spinning on failing writes.
TEST_F(LineFaultTest, HangUpDuringSynchronisationEndsWithTheReason) {
  SimProcess sim({"--reset-after", "600000"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CliProcess cli(STBFLASH_PATH, DumpArgs(sim.LinkPath()), dir.path());
  ASSERT_TRUE(sim.WaitForTrace("off first byte", kTraceLimitMs));
  double took = 0;
  CliResult r = KillBoxAndWait(sim, cli, &took);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Opening serial port is failed.\n" + sim.LinkPath() + ": the line hung up")) << r.err;
}

// Why a port did not open follows the step's text on stderr and in the log.
TEST_F(LineFaultTest, PortThatWillNotOpenSaysWhy) {
  ASSERT_TRUE(stbtest::WriteBytes(dir / "plain-file", {1, 2, 3}));
  struct Case {
    std::string port;
    std::string reason;
  } cases[] = {
      {dir / "no-such-tty", "no such device"},
      {dir / "plain-file", "not a serial device"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = DumpArgs(c.port);
    args.insert(args.end() - 1, {"--log", dir / "run.log"});
    CliProcess cli(STBFLASH_PATH, args, dir.path());
    CliResult r = cli.Wait(kRunLimitMs);
    EXPECT_EQ(r.status, 1) << Show(r);
    EXPECT_TRUE(Has(r.err, "Opening serial port is failed.\n" + c.port + ": " + c.reason + "\n")) << r.err;
    EXPECT_TRUE(Has(stbtest::ReadText(dir / "run.log"), c.port + ": " + c.reason)) << c.port;
  }
  EXPECT_EQ(LeftFiles(dir / "out").size(), 0u);
}

// Two runs on one port (as root here, whom TIOCEXCL would not stop): the
// second is refused at its open, at once, and the first goes on unharmed.
TEST_F(LineFaultTest, SecondRunOnABusyPortIsRefusedAtOnce) {
  SimProcess sim({"--reset-after", "20", "--flash-size", "262144"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CliProcess first(STBFLASH_PATH, DumpArgs(sim.LinkPath()), dir.path());
  ASSERT_TRUE(sim.WaitForTrace("off first byte", kTraceLimitMs));

  std::vector<std::string> args = DumpArgs(sim.LinkPath());
  args.back() = dir / "out/second.bin";
  CliProcess second(STBFLASH_PATH, args, dir.path());
  CliResult r = second.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Opening serial port is failed.\n" + sim.LinkPath() + ": device busy")) << r.err;
  EXPECT_TRUE(sim.TraceMatching("off first byte").size() == 1u) << "the second run sent nothing";

  CliResult done = first.Wait(kRunLimitMs);
  EXPECT_EQ(done.status, 0) << Show(done);
  EXPECT_EQ(fs::file_size(dir / "out/dump.bin"), 262144u);
  EXPECT_FALSE(fs::exists(dir / "out/second.bin"));
}

}  // namespace
