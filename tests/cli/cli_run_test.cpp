// The real stbflash binary against the real stbsim, with the sample project
// from examples/: what a script or a technician at a terminal gets.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/box_run.h"
#include "cli_process.h"
#include "support/firmware_builder.h"
#include "support/private_dir.h"
#include "support/sim_process.h"

using namespace stbflash;

namespace {

namespace fs = std::filesystem;
using stbtest::CliProcess;
using stbtest::CliResult;

// Generous: a run takes one to two seconds; sanitizer builds are slower.
constexpr int kRunLimitMs = 120000;
constexpr int kTraceLimitMs = 60000;

// The sim box is reset by its "operator" this soon after the host's first
// byte; the flash is kept small so that a dump stays quick.
const std::vector<std::string> kQuickBox = {"--reset-after", "20", "--flash-size", "262144"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // A good firmware file: 8 KiB boot loader, two images, 96 KiB in all.
  std::vector<std::uint8_t> WriteFirmware(const std::string& name, std::size_t size = 96 * 1024) {
    std::vector<std::uint8_t> bytes = stbtest::StandardFirmware(size, kBoot, 2).Build();
    EXPECT_TRUE(stbtest::WriteBytes(dir / name, bytes));
    return bytes;
  }

  CliResult Run(std::vector<std::string> args, const std::string& input = "") {
    CliProcess cli(STBFLASH_PATH, std::move(args), dir.path(), input);
    EXPECT_TRUE(cli.Started());
    return cli.Wait(kRunLimitMs);
  }

  // upgrade/dump against `sim` with the sample project.
  std::vector<std::string> BoxArgs(const char* command, const SimProcess& sim) {
    return {command, "--port", sim.LinkPath(), "--project-dir", STBFLASH_EXAMPLES};
  }

  static constexpr std::size_t kBoot = 8 * 1024;
  stbtest::PrivateDir dir;
};

std::string Show(const CliResult& r) {
  return "exit " + std::to_string(r.status) + "\nout:\n" + r.out + "\nerr:\n" + r.err;
}

bool AllErased(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  return std::all_of(bytes.begin() + from, bytes.begin() + to, [](std::uint8_t b) { return b == 0xFF; });
}

TEST_F(CliRunTest, UpgradeBurnsTheImageAboveTheBootLoaderAndDumpReadsTheFlashBackExactly) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  std::vector<std::uint8_t> firmware = WriteFirmware("fw.bin");

  std::vector<std::string> args = BoxArgs("upgrade", sim);
  args.insert(args.end(), {"--yes", "--log", dir / "run.log", dir / "fw.bin"});
  CliResult up = Run(args);
  ASSERT_EQ(up.status, 0) << Show(up);
  EXPECT_TRUE(Has(up.out, "Synchronizing STBs ...\nPlease reset target!\n")) << up.out;
  EXPECT_TRUE(Has(up.out, "Check serial port status ...\n")) << up.out;
  EXPECT_TRUE(Has(up.out, "Start burning. DO NOT power off!\n")) << up.out;
  EXPECT_TRUE(Has(up.out, "Program upgrade finished successfully .\n")) << up.out;
  EXPECT_FALSE(Has(up.out, "Click")) << "button advice has no place on a terminal";
  EXPECT_FALSE(Has(up.err, kBurnPrompt)) << "--yes does not ask";
  // stderr is a file here: plain progress lines, not a bar.
  EXPECT_TRUE(Has(up.err, "Download: 100% (88.0 KiB of 88.0 KiB)\n")) << up.err;
  EXPECT_TRUE(Has(up.err, "Burn: 100%")) << up.err;
  EXPECT_FALSE(Has(up.err, "\r")) << up.err;

  std::vector<std::uint8_t> flash = sim.ReadFlash();
  ASSERT_GE(flash.size(), firmware.size());
  EXPECT_TRUE(AllErased(flash, 0, kBoot)) << "the boot loader is left out without --include-boot";
  EXPECT_TRUE(std::equal(firmware.begin() + kBoot, firmware.end(), flash.begin() + kBoot));
  EXPECT_TRUE(AllErased(flash, firmware.size(), flash.size()));
  EXPECT_FALSE(sim.TraceMatching("compressed=1").empty()) << "compressed by default";
  // The summary line counts the image above the boot loader, sent to its
  // flash offset, and the smaller stream that went on the line.
  const std::string wrote = "Wrote " + std::to_string(firmware.size() - kBoot) + " bytes (";
  ASSERT_TRUE(Has(up.out, wrote)) << up.out;
  const std::string summary =
      up.out.substr(up.out.find(wrote), up.out.find('\n', up.out.find(wrote)) - up.out.find(wrote));
  unsigned long long compressed = 0;
  unsigned address = 0;
  double seconds = 0, rate = 0;
  ASSERT_EQ(
      std::sscanf(summary.c_str(), "Wrote %*u bytes (%llu compressed) at 0x%x in %lf seconds (effective %lf kbit/s).",
                  &compressed, &address, &seconds, &rate),
      4)
      << summary;
  EXPECT_LT(compressed, firmware.size() - kBoot);
  EXPECT_EQ(address, kBoot);
  EXPECT_GE(seconds, 0);
  EXPECT_GT(rate, 0);

  std::string log = stbtest::ReadText(dir / "run.log");
  EXPECT_TRUE(Has(log, "firmware check: boot-loader chunk of 8192 bytes")) << log;
  EXPECT_TRUE(Has(log, "burn confirmed")) << log;
  EXPECT_TRUE(Has(log, "run ended: exit status 0")) << log;
  // Every line starts with a time stamp "YYYY-MM-DD HH:MM:SS.mmm ".
  std::size_t lineStart = 0;
  while (lineStart < log.size()) {
    ASSERT_GT(log.size(), lineStart + 24);
    EXPECT_EQ(log[lineStart + 4], '-');
    EXPECT_EQ(log[lineStart + 10], ' ');
    EXPECT_EQ(log[lineStart + 19], '.');
    lineStart = log.find('\n', lineStart) + 1;
    if (lineStart == 0) break;
  }

  // The same box again, now read back. An existing output file is replaced.
  ASSERT_TRUE(stbtest::WriteBytes(dir / "dump.bin", std::vector<std::uint8_t>(600000, 0x11)));
  CliResult down = Run(BoxArgs("dump", sim) + std::vector<std::string>{dir / "dump.bin"});
  ASSERT_EQ(down.status, 0) << Show(down);
  EXPECT_TRUE(Has(down.out, "STB data dumping ...\n")) << down.out;
  EXPECT_TRUE(Has(down.out, "STB data dump finished successfully .\n")) << down.out;
  EXPECT_TRUE(Has(down.err, "Dump: 100%")) << down.err;
  EXPECT_TRUE(Has(down.out, "Read " + std::to_string(sim.ReadFlash().size()) + " bytes in ")) << down.out;
  std::string dumped = stbtest::ReadText(dir / "dump.bin");
  std::vector<std::uint8_t> now = sim.ReadFlash();
  ASSERT_EQ(dumped.size(), now.size());
  EXPECT_TRUE(std::equal(now.begin(), now.end(), reinterpret_cast<const std::uint8_t*>(dumped.data())));
}

TEST_F(CliRunTest, TheBurnPromptDecides) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  std::vector<std::uint8_t> firmware = WriteFirmware("fw.bin");

  // "n": the worker wakes as after Back and burns nothing.
  CliResult no = Run(BoxArgs("upgrade", sim) + std::vector<std::string>{dir / "fw.bin"}, "n\n");
  EXPECT_EQ(no.status, 1) << Show(no);
  EXPECT_TRUE(Has(no.err, kBurnPrompt)) << no.err;
  EXPECT_TRUE(Has(no.err, "You will cancel upgradeing!")) << no.err;
  EXPECT_FALSE(Has(no.out, "Start burning")) << no.out;
  EXPECT_TRUE(sim.TraceMatching("burn start").empty());
  EXPECT_TRUE(AllErased(sim.ReadFlash(), 0, 262144));

  // "y" with the boot loader included and uncompressed: the whole file from
  // address 0, sent as it is.
  CliResult yes =
      Run(BoxArgs("upgrade", sim) + std::vector<std::string>{"--include-boot", "--no-compress", dir / "fw.bin"}, "y\n");
  ASSERT_EQ(yes.status, 0) << Show(yes);
  EXPECT_TRUE(Has(yes.err, kBurnPrompt)) << yes.err;
  std::vector<std::uint8_t> flash = sim.ReadFlash();
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
  std::vector<std::string> transfers = sim.TraceMatching("transfer start");
  ASSERT_FALSE(transfers.empty());
  EXPECT_TRUE(Has(transfers.back(), "compressed=0")) << transfers.back();
}

// --reset-line reaches the synchronisation: the pty has no DTR, which the
// log says, and the box, reset by its operator as before, is upgraded.
TEST_F(CliRunTest, AResetLineTheDeviceLacksIsLoggedAndTheUpgradeGoesOn) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  std::vector<std::uint8_t> firmware = WriteFirmware("fw.bin");
  CliResult r = Run(BoxArgs("upgrade", sim) +
                    std::vector<std::string>{"--reset-line", "dtr", "--yes", "--log", dir / "run.log", dir / "fw.bin"});
  ASSERT_EQ(r.status, 0) << Show(r);
  EXPECT_TRUE(Has(stbtest::ReadText(dir / "run.log"), "reset line: cannot raise DTR"))
      << stbtest::ReadText(dir / "run.log");
  std::vector<std::uint8_t> flash = sim.ReadFlash();
  EXPECT_TRUE(std::equal(firmware.begin() + kBoot, firmware.end(), flash.begin() + kBoot));
}

// stbflash as a user without special rights: root, whom no mode stops, runs
// it as nobody. `dir` is opened for others to pass through (not to list).
CliResult RunUnprivileged(std::vector<std::string> args, const stbtest::PrivateDir& dir) {
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::string program = STBFLASH_PATH;
  if (geteuid() == 0) {
    args = std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", "--", STBFLASH_PATH} + args;
    program = "/usr/bin/setpriv";
  }
  CliProcess cli(program, args, dir.path());
  return cli.Wait(kRunLimitMs);
}

// A copy of the sample project in `dir`, readable by everyone: the checkout
// may sit in a home that others cannot enter.
std::string OpenProjectCopy(const stbtest::PrivateDir& dir) {
  const std::string project = dir / "project";
  fs::copy(STBFLASH_EXAMPLES, project, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(project))
    fs::permissions(entry.path(), entry.is_directory()
                                      ? fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write
                                      : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
  fs::permissions(project, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  return project;
}

// A user without rights on the device is told how to get them.
TEST_F(CliRunTest, APortWithoutRightsSaysHowToGetThem) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  const std::string device = fs::canonical(sim.LinkPath()).string();
  ASSERT_EQ(chmod(device.c_str(), 0), 0);
  CliResult r =
      RunUnprivileged({"dump", "--port", device, "--project-dir", OpenProjectCopy(dir), dir / "out.bin"}, dir);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Opening serial port is failed.")) << r.err;
  EXPECT_TRUE(Has(r.err, device + ": permission denied: add your user to the dialout group (sudo usermod -aG dialout "
                                  "$USER) and log in again"))
      << r.err;
}

// A project folder the user may not enter hides its files: that is said,
// with the folder, rather than that the files are missing.
TEST_F(CliRunTest, AProjectFolderWithoutRightsSaysSo) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  const std::string project = OpenProjectCopy(dir);
  fs::permissions(project, fs::perms::none);
  CliResult r = RunUnprivileged({"dump", "--port", sim.LinkPath(), "--project-dir", project, dir / "out.bin"}, dir);
  fs::permissions(project, fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Can not read the project folder " + project + ": permission denied.")) << r.err;
  EXPECT_FALSE(Has(r.err, "Can not find")) << r.err;
}

// No input at all (a script that forgot --yes) is a no, not a burn.
TEST_F(CliRunTest, EndOfInputAtThePromptIsANo) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  WriteFirmware("fw.bin");
  CliResult r = Run(BoxArgs("upgrade", sim) + std::vector<std::string>{dir / "fw.bin"});
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "You will cancel upgradeing!")) << r.err;
  EXPECT_TRUE(sim.TraceMatching("burn start").empty());
}

TEST_F(CliRunTest, NoPortIsReportedAsTheConnectSequenceSaysIt) {
  WriteFirmware("fw.bin");
  CliResult r =
      Run({"upgrade", "--port", dir / "no-such-tty", "--project-dir", STBFLASH_EXAMPLES, "--yes", dir / "fw.bin"});
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Opening serial port is failed.\n")) << r.err;
  EXPECT_TRUE(Has(r.out, "Synchronizing STBs ...")) << r.out;
}

TEST_F(CliRunTest, MissingProjectFileIsNoticedAfterTheSdramSetUp) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  WriteFirmware("fw.bin");
  const std::string project = dir / "project";
  fs::copy(STBFLASH_EXAMPLES, project, fs::copy_options::recursive);
  fs::remove(project + "/flashburn.ini");

  CliResult r = Run({"upgrade", "--port", sim.LinkPath(), "--project-dir", project, "--yes", dir / "fw.bin"});
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Unable Open project File.\n")) << r.err;
  EXPECT_FALSE(sim.TraceMatching("rom sdram ready").empty()) << "synchronised and set up first";
}

TEST_F(CliRunTest, BrokenFirmwareIsRefusedBeforeTheBoxIsTouched) {
  const stbtest::FirmwareDefect defects[] = {stbtest::FirmwareDefect::kBadChecksum,
                                             stbtest::FirmwareDefect::kNoLastChunk,
                                             stbtest::FirmwareDefect::kNoBootLoader};
  for (auto defect : defects) {
    stbtest::FirmwareBuilder fw = stbtest::StandardFirmware(32 * 1024, 4096, 2);
    stbtest::ApplyDefect(fw, defect, 1);
    ASSERT_TRUE(stbtest::WriteBytes(dir / "bad.bin", fw.Build()));

    // The port does not exist: the refusal must come first.
    CliResult up = Run({"upgrade", "--port", dir / "no-such-tty", "--yes", dir / "bad.bin"});
    EXPECT_EQ(up.status, 1) << stbtest::DefectName(defect) << "\n" << Show(up);
    EXPECT_EQ(up.err, "Wrong file!\n") << stbtest::DefectName(defect);
    EXPECT_EQ(up.out, "") << stbtest::DefectName(defect);

    CliResult check = Run({"check", dir / "bad.bin"});
    EXPECT_EQ(check.status, 1) << stbtest::DefectName(defect) << "\n" << Show(check);
    EXPECT_EQ(check.err, "Wrong file!\n");
  }
  CliResult missing = Run({"upgrade", "--port", "1", dir / "absent.bin"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_EQ(missing.err, "Wrong file!\n");
}

TEST_F(CliRunTest, CheckListsTheChainAndTheBootLoaderSize) {
  WriteFirmware("fw.bin", 40 * 1024);
  CliResult r = Run({"check", dir / "fw.bin"});
  ASSERT_EQ(r.status, 0) << Show(r);
  EXPECT_TRUE(Has(r.out, "3 chunks, numbered from 1\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "0x00000000  0xE3000010        8192  good\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Boot-loader chunk 0xE3000010: 8192 bytes\n")) << r.out;

  // A broken chunk is named where the chain breaks.
  stbtest::FirmwareBuilder fw = stbtest::StandardFirmware(40 * 1024, 8192, 2);
  stbtest::ApplyDefect(fw, stbtest::FirmwareDefect::kBadChecksum, 2);
  ASSERT_TRUE(stbtest::WriteBytes(dir / "bad.bin", fw.Build()));
  r = Run({"check", dir / "bad.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "chunk 3 at ")) << r.out;
  EXPECT_TRUE(Has(r.out, "checksum does not match")) << r.out;
  EXPECT_TRUE(Has(r.out, "  BAD (")) << r.out;
}

TEST_F(CliRunTest, RefusedCommandsEndTheRunWithTheWorkersText) {
  struct Case {
    const char* command;
    const char* fault;
    const char* text;
  };
  const Case cases[] = {
      {"upgrade", "address:65537", "Sending address command is failed.\n"},
      {"upgrade", "transfer:65540", "Downloading data is failed.\n"},
      {"dump", "dump:65536", "Dumping STB data is failed.\n"},
  };
  WriteFirmware("fw.bin");
  for (const Case& c : cases) {
    std::vector<std::string> simArgs = kQuickBox;
    simArgs.insert(simArgs.end(), {"--fail-command", c.fault});
    SimProcess sim(simArgs);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    std::vector<std::string> args = BoxArgs(c.command, sim);
    if (std::string(c.command) == "upgrade") args.push_back("--yes");
    args.push_back(std::string(c.command) == "upgrade" ? dir / "fw.bin" : dir / "out.bin");
    CliResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.fault << "\n" << Show(r);
    EXPECT_TRUE(Has(r.err, c.text)) << c.fault << "\n" << r.err;
    EXPECT_TRUE(sim.TraceMatching("burn start").empty()) << c.fault;
  }
}

TEST_F(CliRunTest, CtrlCDuringTheTransferCancelsLikeTheWizardsCancel) {
  // Paced to the line rate and uncompressed, the transfer lasts long enough
  // to be interrupted.
  std::vector<std::string> simArgs = kQuickBox;
  simArgs.push_back("--pace");
  SimProcess sim(simArgs);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  WriteFirmware("fw.bin", 200 * 1024);

  CliProcess cli(STBFLASH_PATH,
                 BoxArgs("upgrade", sim) + std::vector<std::string>{"--yes", "--no-compress", dir / "fw.bin"},
                 dir.path());
  ASSERT_TRUE(sim.WaitForTrace("transfer start", kTraceLimitMs)) << cli.Err();
  cli.Interrupt();
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Cancelling")) << r.err;
  EXPECT_TRUE(Has(r.err, "User cancel data downloading.\n")) << r.err;
  EXPECT_TRUE(sim.TraceMatching("burn start").empty());
  EXPECT_TRUE(sim.TraceMatching("transfer complete").empty());
}

// Ctrl-C while a command waits for its reply (the box took the command but
// its acknowledgement was lost) ends that exchange: the command is not fired
// again in a burst of attempts that nobody waits for, and a transfer or dump
// the box may already have begun is abandoned with status 4.
TEST_F(CliRunTest, CtrlCWhileACommandAwaitsItsReplyEndsThatExchange) {
  struct Case {
    const char* command;     // the exchange, as the box's trace shows its line
    const char* operation;   // upgrade or dump
    const char* droppedAck;  // the box's acknowledgements, counted from 1
    const char* abandoned;   // the dialogue the box is told to drop, or nullptr
  };
  const Case cases[] = {
      {"address", "upgrade", "1", nullptr},
      {"transfer", "upgrade", "2", "dialogue cancelled-by-host transfer"},
      {"dump", "dump", "1", "dialogue cancelled-by-host dump"},
      {"reboot", "dump", "2", nullptr},
  };
  WriteFirmware("fw.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SimProcess sim(kQuickBox + std::vector<std::string>{"--drop-ack", c.droppedAck});
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const std::string log = dir / (std::string(c.command) + ".log");
    std::vector<std::string> args = BoxArgs(c.operation, sim) + std::vector<std::string>{"--log", log};
    args.push_back(std::string(c.operation) == "upgrade" ? dir / "fw.bin" : dir / "dump.bin");
    CliProcess cli(STBFLASH_PATH, args, dir.path());
    ASSERT_TRUE(sim.WaitForTrace(std::string("fault drop-ack n=") + c.droppedAck, kTraceLimitMs)) << cli.Err();
    cli.Interrupt();
    CliResult r = cli.Wait(kRunLimitMs);
    EXPECT_EQ(r.status, 1) << Show(r);
    // The host asked once: no attempt after the first.
    EXPECT_FALSE(Has(stbtest::ReadText(log), "Retry.")) << stbtest::ReadText(log);
    if (c.abandoned) {
      // Sent after the command, so the box has read everything before it.
      EXPECT_TRUE(sim.WaitForTrace(c.abandoned, kTraceLimitMs));
    }
    EXPECT_EQ(sim.TraceMatching(std::string("text=\"") + c.command).size(), 1u);
  }
}

TEST_F(CliRunTest, CtrlCDuringTheBurnIsRefusedAndTheBurnCompletes) {
  std::vector<std::string> simArgs = kQuickBox;
  simArgs.insert(simArgs.end(), {"--burn-rate", "64"});  // 88 KiB take more than a second
  SimProcess sim(simArgs);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  std::vector<std::uint8_t> firmware = WriteFirmware("fw.bin");

  CliProcess cli(STBFLASH_PATH, BoxArgs("upgrade", sim) + std::vector<std::string>{"--yes", dir / "fw.bin"},
                 dir.path());
  ASSERT_TRUE(sim.WaitForTrace("burn start", kTraceLimitMs)) << cli.Err();
  cli.Interrupt();
  cli.Interrupt();
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 0) << Show(r);
  EXPECT_TRUE(Has(r.err, "The burn cannot be interrupted")) << r.err;
  EXPECT_TRUE(Has(r.out, "Program upgrade finished successfully .\n")) << r.out;
  std::vector<std::uint8_t> flash = sim.ReadFlash();
  EXPECT_TRUE(std::equal(firmware.begin() + kBoot, firmware.end(), flash.begin() + kBoot));
}

TEST_F(CliRunTest, CtrlCWhileWaitingForTheResetCancelsTheConnect) {
  // The box is never reset: the host syncs until told to stop.
  SimProcess sim({"--reset-after", "3600000"});
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  CliProcess cli(STBFLASH_PATH, BoxArgs("dump", sim) + std::vector<std::string>{dir / "out.bin"}, dir.path());
  ASSERT_TRUE(sim.WaitForTrace("off first byte", kTraceLimitMs)) << cli.Err();
  cli.Interrupt();
  CliResult r = cli.Wait(kRunLimitMs);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "User cancel connecting.\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

TEST_F(CliRunTest, UsageErrorsExitWith2AndPointToTheHelp) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"burn"},
      {"upgrade", "fw.bin"},
      {"upgrade", "--port", "1"},
      {"dump", "--port", "1", "--yes", "out"},
      {"upgrade", "--port", "1", "--baud", "12345", "fw.bin"},
      {"upgrade", "--port", "1", "--parity", "high", "fw.bin"},
      {"check"},
      {"ports", "x"},
  };
  for (const auto& args : cases) {
    CliResult r = Run(args);
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << "\n" << Show(r);
    EXPECT_TRUE(Has(r.err, "stbflash: ")) << shown << r.err;
    EXPECT_TRUE(Has(r.err, "--help'.")) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
  for (const char* command : {"upgrade", "dump", "check", "ports"}) {
    CliResult r = Run({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_TRUE(Has(r.out, std::string("Usage: stbflash ") + command)) << r.out;
  }
}

TEST_F(CliRunTest, PortsListsNumberedEntries) {
  CliResult r = Run({"ports"});
  EXPECT_EQ(r.status, 0) << Show(r);
  // Either a numbered table or the note that there is none.
  EXPECT_TRUE(Has(r.out, " 1  /dev/") || Has(r.err, "No serial ports found.")) << Show(r);
}

// A FIFO in place of a file the run opens would wait in open() for a writer
// that never comes, deaf to Ctrl-C. Each step refuses it at once instead.
TEST_F(CliRunTest, AFifoInPlaceOfAFileEndsTheRunWithThatStepsMessage) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  WriteFirmware("fw.bin");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* what;
    const char* projectFile;  // replaced by a FIFO in a copy of the project
    std::vector<std::string> extra;
    const char* firmware;
    const char* text;
  };
  const Case cases[] = {
      {"--log", nullptr, {"--log", fifo}, "fw.bin", "cannot write log file '"},
      {"firmware", nullptr, {}, "fifo", "Wrong file!\n"},
      {"flashburn.ini", "flashburn.ini", {}, "fw.bin", "Unable Open project File.\n"},
      {"sdram.ini", "sdram.ini", {}, "fw.bin", "Can not find NURM_SW1.abs, sdram.ini or sdram.abs in "},
  };
  for (const Case& c : cases) {
    std::string project = STBFLASH_EXAMPLES;
    if (c.projectFile) {
      project = dir / (std::string("project-") + c.projectFile);
      fs::copy(STBFLASH_EXAMPLES, project, fs::copy_options::recursive);
      fs::remove(project + "/" + c.projectFile);
      ASSERT_EQ(mkfifo((project + "/" + c.projectFile).c_str(), 0600), 0);
    }
    std::vector<std::string> args = {"upgrade", "--port", sim.LinkPath(), "--project-dir", project, "--yes"};
    args = args + c.extra;
    args.push_back(dir / c.firmware);
    CliProcess cli(STBFLASH_PATH, args, dir.path());
    CliResult r = cli.Wait(kTraceLimitMs);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << Show(r);
    EXPECT_TRUE(Has(r.err, c.text)) << c.what << "\n" << r.err;
    if (std::string(c.what) == "--log") {
      EXPECT_TRUE(Has(r.err, "not a regular file")) << r.err;
    }
  }
}

// SIGTERM (a kill, a shutdown) and SIGHUP (the terminal closed) cancel as
// Ctrl-C does: the dump stops, its temporary file goes, the output keeps what
// it held, and the port is free for the next run.
class CliSignalTest : public CliRunTest, public ::testing::WithParamInterface<int> {};

pid_t DeadProcessId() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
  waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (Has(entry.path().filename().string(), ".part-")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(CliSignalTest, CancelsTheDumpCleansUpAndFreesThePort) {
  // Paced, with 64 KiB of data ahead of erased flash (blank packets are
  // short): long enough to be interrupted, short to dump again.
  std::vector<std::uint8_t> flash(262144, 0xFF);
  for (std::size_t i = 0; i < 65536; ++i) flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ASSERT_TRUE(stbtest::WriteBytes(dir / "flash.bin", flash));
  SimProcess::Options options;
  options.args = kQuickBox + std::vector<std::string>{"--pace"};
  options.flashPath = dir / "flash.bin";
  SimProcess sim(options);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  const std::string out = dir / "out.bin";
  ASSERT_TRUE(stbtest::WriteBytes(out, {'o', 'l', 'd'}));

  CliProcess cli(STBFLASH_PATH, BoxArgs("dump", sim) + std::vector<std::string>{out}, dir.path());
  ASSERT_TRUE(sim.WaitForTrace("dump start", kTraceLimitMs)) << cli.Err();
  cli.Signal(GetParam());
  // Well before the dump could have finished by itself.
  CliResult r = cli.Wait(20000);
  EXPECT_EQ(r.status, 1) << Show(r);
  EXPECT_TRUE(Has(r.err, "Cancelling")) << r.err;
  EXPECT_TRUE(Has(r.err, "Dumping STB data is failed.\n")) << r.err;
  EXPECT_EQ(stbtest::ReadText(out), "old");
  EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});

  // What a dump killed outright leaves: only files of dead processes go.
  const pid_t dead = DeadProcessId();
  ASSERT_GT(dead, 0);
  const std::vector<std::string> stale = {".out.bin.part-" + std::to_string(dead) + "-0",
                                          ".other.bin.part-" + std::to_string(dead) + "-12"};
  const std::vector<std::string> kept = {".out.bin.part-1-0",  // pid 1 always runs
                                         ".out.bin.part-" + std::to_string(dead) + "-x",
                                         "x.part-" + std::to_string(dead) + "-0"};
  for (const std::string& name : stale) ASSERT_TRUE(stbtest::WriteBytes(dir / name, {1}));
  for (const std::string& name : kept) ASSERT_TRUE(stbtest::WriteBytes(dir / name, {1}));

  CliResult again = Run(BoxArgs("dump", sim) + std::vector<std::string>{out});
  ASSERT_EQ(again.status, 0) << Show(again);
  std::string dumped = stbtest::ReadText(out);
  ASSERT_EQ(dumped.size(), flash.size());
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), reinterpret_cast<const std::uint8_t*>(dumped.data())));
  std::vector<std::string> left = kept;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(TemporaryFiles(dir.path()), left);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// A full disk under the log: the run goes on and says once that the log is
// incomplete. A file size limit makes the log's writes fail as a full disk
// does (/dev/full is not a regular file, which --log refuses).
TEST_F(CliRunTest, ALogThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  SimProcess sim(kQuickBox);
  ASSERT_TRUE(sim.Ok()) << sim.Error();
  WriteFirmware("fw.bin");
  const std::string log = dir / "run.log";
  CliProcess cli("/usr/bin/prlimit",
                 std::vector<std::string>{"--fsize=1024", "--", STBFLASH_PATH} + BoxArgs("upgrade", sim) +
                     std::vector<std::string>{"--yes", "--log", log, dir / "fw.bin"},
                 dir.path());
  CliResult r = cli.Wait(kRunLimitMs);
  ASSERT_EQ(r.status, 0) << Show(r);
  EXPECT_TRUE(Has(r.out, "Program upgrade finished successfully .\n")) << r.out;
  const std::string note = "stbflash: cannot write log file '" + log + "' (File too large)";
  const std::size_t at = r.err.find(note);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << "said once\n" << r.err;
  EXPECT_LE(fs::file_size(log), 1024u);
}

// The image goes out in one "transfer %d": a longer file cannot be sent and
// is refused by the check, which says why on the command line. Sparse files:
// a chain whose middle chunk spans 3 GiB, and the same chain short.
TEST_F(CliRunTest, AFirmwareTooLargeToSendIsRefusedAsTooLarge) {
  auto writeChain = [&](const std::string& path, std::uint32_t middleSize) {
    const std::uint64_t offsets[3] = {0, 0x1000, 0x1000 + std::uint64_t{middleSize}};
    const std::uint32_t ids[3] = {0xE3000010, 0x01FE0000, 0x02FD0000};
    const std::uint32_t nexts[3] = {0x1000, middleSize, 0};
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 3; ++i) {
      std::uint8_t header[128] = {};
      const std::uint32_t fields[4] = {ids[i], 112, nexts[i], 0x4E435243};  // "NCRC": no checksum
      for (int f = 0; f < 4; ++f)
        for (int b = 0; b < 4; ++b) header[f * 4 + b] = static_cast<std::uint8_t>(fields[f] >> (24 - 8 * b));
      ASSERT_EQ(fseeko(file, static_cast<off_t>(offsets[i]), SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(header, 1, sizeof header, file), sizeof header);
    }
    std::fclose(file);
  };
  writeChain(dir / "small.bin", 0x10000);
  writeChain(dir / "big.bin", 0xC0000000);

  CliResult small = Run({"check", dir / "small.bin"});
  EXPECT_EQ(small.status, 0) << Show(small);

  CliResult check = Run({"check", dir / "big.bin"});
  EXPECT_EQ(check.status, 1) << Show(check);
  EXPECT_EQ(check.err, "Wrong file!\n");
  EXPECT_TRUE(Has(check.out, "too large")) << check.out;

  CliResult up = Run({"upgrade", "--port", dir / "no-such-tty", "--yes", dir / "big.bin"});
  EXPECT_EQ(up.status, 1) << Show(up);
  EXPECT_EQ(up.err, "Wrong file!\nstbflash: " + dir / "big.bin" +
                        ": the file is too large: 3221229696 bytes, and at most 2147483647 can be sent\n");
  EXPECT_FALSE(Has(up.err, "memory")) << up.err;
}

}  // namespace
