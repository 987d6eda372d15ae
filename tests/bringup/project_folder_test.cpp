// Where the project files are looked for when no folder was named: the
// program's folder when it holds flashburn.ini, else the user's folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bringup/bringup_paths.h"
#include "bringup_fixture.h"
#include "support/private_dir.h"

using namespace stbflash;

namespace {

using bringuptest::EnvGuard;
using Folders = std::vector<std::string>;

// Fixture with a private root that holds "bin" as the program folder and "config/stbflash" as the
// user folder. SetUp creates only "bin", so each test decides whether the user folder exists.
class ProjectFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    // If the private root could not be made, every path below it would point nowhere, so the test
    // stops before any lookup runs.
    ASSERT_TRUE(m_root.ok());
    std::filesystem::create_directory(m_program);
  }

  stbtest::PrivateDir m_root;
  // These initialisers use m_root. Members are built in declaration order, so m_root must stay
  // declared above them.
  const std::string m_program = m_root / "bin";
  const std::string m_user = m_root / "config/stbflash";
};

TEST_F(ProjectFolderTest, ProgramFolderWithAProjectWinsElseTheUserFolderWhenItExists) {
  struct Case {
    const char* name;
    bool projectBesideProgram;
    bool userFolderExists;
    bool userFolderKnown;
    // When false, an empty string is passed as the user folder, standing for a home that could not
    // be found.
    bool expectUser;
    // lookedIn lists the program folder first, then the user folder. Both appear only when the
    // user folder is known and no flashburn.ini sits beside the program, whether or not that
    // folder exists.
    bool expectBothLookedIn;
  } cases[] = {
      {"project beside the program", true, true, true, false, false},
      {"no project beside the program, user folder", false, true, true, true, true},
      {"neither: the program's folder, both named", false, false, true, false, true},
      {"no home at all", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts clean: the user folder tree and any flashburn.ini left by the previous case
    // are removed, so results do not leak between cases.
    std::filesystem::remove_all(m_root / "config");
    std::filesystem::remove(m_program + "/flashburn.ini");
    if (c.projectBesideProgram) std::ofstream(m_program + "/flashburn.ini") << "[Project]\n";
    if (c.userFolderExists) std::filesystem::create_directories(m_user);

    const ProjectFolderChoice choice = ChooseProjectFolder(m_program, c.userFolderKnown ? m_user : std::string());
    EXPECT_EQ(choice.folder, c.expectUser ? m_user : m_program);
    const Folders expected = c.expectBothLookedIn ? Folders{m_program, m_user} : Folders{m_program};
    EXPECT_EQ(choice.lookedIn, expected);
  }
}

// Here the user path exists but is a regular file. Only a directory there may be chosen, so the
// lookup falls back to the program folder.
TEST_F(ProjectFolderTest, AFileNamedLikeTheUserFolderIsNotTaken) {
  std::filesystem::create_directories(m_root / "config");
  std::ofstream(m_user) << "not a folder";
  EXPECT_EQ(ChooseProjectFolder(m_program, m_user).folder, m_program);
}

// An absolute XDG value, with a trailing slash trimmed, gets "stbflash" appended. An unset, empty
// or relative value falls back to home + "/.config/stbflash". With no usable home either, the
// result is empty.
TEST(UserProjectFolder, FollowsTheBaseDirectoryRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/x/conf", "/home/op", "/x/conf/stbflash"},
      {"/x/conf/", "/home/op", "/x/conf/stbflash"},
      {nullptr, "/home/op", "/home/op/.config/stbflash"},
      {"", "/home/op", "/home/op/.config/stbflash"},
      {"relative/conf", "/home/op", "/home/op/.config/stbflash"},  // relative: ignored
      {nullptr, nullptr, ""},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UserProjectFolder(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
}

// The real lookup for this test program, whose folder holds no project:
// with no folder named (empty) it follows the environment; a named folder
// is taken as it is, whatever the environment says.
TEST_F(ProjectFolderTest, DefaultComesFromTheEnvironmentAndANamedFolderOverridesIt) {
  const std::string config = m_root / "config";
  // Points XDG_CONFIG_HOME into the private root for this test only, so m_user is what the
  // environment names as the user folder.
  EnvGuard xdg("XDG_CONFIG_HOME", config.c_str());
  // If the test binary's own folder held flashburn.ini, the program folder would always win and
  // the expectations below would not hold.
  ASSERT_FALSE(FileExists(ProgramFolder() + "/flashburn.ini"));

  EXPECT_EQ(ProjectDirectory(""), ProgramFolder());
  // With no project beside the program, both candidates are reported, joined by " or ".
  EXPECT_EQ(ProjectFoldersLookedIn(""), ProgramFolder() + " or " + m_user);

  std::filesystem::create_directories(m_user);
  // Once the user folder exists, the default moves to it, and file paths are built under it.
  EXPECT_EQ(ProjectDirectory(""), m_user);
  EXPECT_EQ(ProjectFilePath("", "sdram.ini"), m_user + "/sdram.ini");

  EXPECT_EQ(ProjectDirectory(m_program), m_program);
  // A named folder is listed alone, since no other place is searched.
  EXPECT_EQ(ProjectFoldersLookedIn(m_program), m_program);
  EXPECT_EQ(ProjectFilePath(m_program, "sdram.ini"), m_program + "/sdram.ini");
}

}  // namespace
