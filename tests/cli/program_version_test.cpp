// The three programs answer --version and -V alike, list both in --help, and
// answer without a display (the wizard too: nothing of its window is needed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_process.h"
#include "support/private_dir.h"

namespace {

struct Program {
  const char* name;
  const char* path;
};

std::vector<Program> Programs() {
  std::vector<Program> programs = {{"stbflash", STBFLASH_PATH}, {"stbsim", STBSIM_PATH}};
#ifdef STBFLASH_WIZARD_PATH
  programs.push_back({"stbflash-wizard", STBFLASH_WIZARD_PATH});
#endif
  return programs;
}

// `program` with `flag`, with no display in its environment.
stbtest::CliResult RunWithoutDisplay(const Program& program, const std::string& flag, const std::string& dir) {
  stbtest::CliProcess process(
      "/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", program.path, flag}, dir);
  return process.Wait(60000);
}

TEST(ProgramVersion, EveryProgramAnswersBothFlagsAndListsThemInItsHelp) {
  stbtest::PrivateDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Program& program : Programs()) {
    for (const char* flag : {"--version", "-V"}) {
      stbtest::CliResult r = RunWithoutDisplay(program, flag, dir.path());
      EXPECT_EQ(r.status, 0) << program.name << " " << flag << "\n" << r.err;
      EXPECT_EQ(r.out, std::string(program.name) + " " STBFLASH_VERSION_TEXT "\n") << program.name << " " << flag;
    }
    stbtest::CliResult help = RunWithoutDisplay(program, "--help", dir.path());
    EXPECT_EQ(help.status, 0) << program.name << "\n" << help.err;
    EXPECT_NE(help.out.find("-V, --version"), std::string::npos) << program.name << "\n" << help.out;
  }
}

}  // namespace
