// Parsing flashburn.ini into a project record, and resolving its paths.
#include "bringup/project_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace stbflash;

namespace {

// Relative File values are resolved against this path's folder, as the /opt/proj/ prefix in the
// expected paths shows.
const std::string kProjectPath = "/opt/proj/flashburn.ini";
// Expected in place of the File value for a type-1 file whose Addr is not a0000200, as
// Type1ElsewhereIsTheOperatorsFile shows.
const std::string kFirmware = "/home/op/firmware.bin";

// Holds every key the [Project] section needs for a passing parse; the cases remove or alter one
// of them at a time.
const char* const kProject =
    "[Project]\nRunMode=1\nInitMode=0\nRunAddr=a0000200\nReadBufCodeAddr=a0100000\nFileNum=1\n";
// The File value uses a backslash separator, which comes back as '/' once resolved against the
// slash-separated project path.
const char* const kHookFile = "[File0]\nFile=hook\\nurm.abs\nType=1\nAddr=a0000200\n";

// m_nExpected is ParseProject's return code, 0 on success and 1 on failure; m_check is left null
// when only that code matters.
struct ProjectCase {
  const char* m_pszName;
  std::string m_strText;
  int m_nExpected;
  std::function<void(const ProjectRecord&)> m_check;
};

// Only the first occurrence is replaced, and text without it comes back unchanged, so a mistyped
// pattern would silently leave the case as the full project.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Full() { return std::string(kProject) + kHookFile; }

std::string Files(int count, const std::string& body) {
  std::string text;
  for (int n = 0; n < count; ++n) text += "[File" + std::to_string(n) + "]\n" + body;
  return text;
}

// Keys run line0, line1, ... in that order, with values such as "wm a0000010 1" for i = 0, so the
// first 48 entries can be told apart by key.
std::string AutoRun(int keys) {
  std::string text = "[AutoRun]\n";
  for (int i = 0; i < keys; ++i) text += "line" + std::to_string(i) + "=wm a00000" + std::to_string(10 + i) + " 1\n";
  return text;
}

std::vector<ProjectCase> Cases() {
  return {
      {"CompleteProject", Full() + "[AutoRun]\nz=WM a0000200 5\na=wm b8000000 1\n", 0,
       [](const ProjectRecord& r) {
         EXPECT_EQ(r.m_nRunMode, 1);
         EXPECT_EQ(r.m_nInitMode, 0);
         EXPECT_EQ(r.m_nRunAddr, 0xA0000200u);
         EXPECT_EQ(r.m_nFileNum, 1);
         EXPECT_EQ(r.m_files[0].m_nType, 1);
         EXPECT_EQ(r.m_files[0].m_nAddr, 0xA0000200u);
         EXPECT_EQ(r.m_files[0].m_strPath, "/opt/proj/hook/nurm.abs");
         ASSERT_EQ(r.m_autoRun.m_nCount, 2);
         EXPECT_EQ(r.m_autoRun.m_entries[0].m_value, "WM a0000200 5");
         EXPECT_EQ(r.m_autoRun.m_entries[1].m_value, "wm b8000000 1");
       }},
      {"NamesIgnoreCaseAndValuesAreTrimmedAndUnquoted",
       "[project]\nrunmode = 2\nINITMODE=\"3\"\nrunaddr = 0xA0000200 \nfilenum=0\n", 0,
       [](const ProjectRecord& r) {
         EXPECT_EQ(r.m_nRunMode, 2);
         EXPECT_EQ(r.m_nInitMode, 3);
         EXPECT_EQ(r.m_nRunAddr, 0xA0000200u);
       }},
      {"NoFileAtAll", "", 1, nullptr},
      {"RunModeMissing", Replace(Full(), "RunMode=1\n", ""), 1, nullptr},
      {"RunModeNotANumber", Replace(Full(), "RunMode=1", "RunMode=abc"), 1, nullptr},
      {"InitModeMinusOne", Replace(Full(), "InitMode=0", "InitMode=-1"), 1, nullptr},
      {"RunAddrFfffffffIsMissing", Replace(Full(), "RunAddr=a0000200", "RunAddr=ffffffff"), 1, nullptr},
      {"RunAddrMinusOneIsMissing", Replace(Full(), "RunAddr=a0000200", "RunAddr=-1"), 1, nullptr},
      {"RunAddrTooLongForItsBuffer",
       Replace(Full(), "RunAddr=a0000200", "RunAddr=" + std::string(292, '0') + "a0000200"), 1, nullptr},
      {"ReadBufCodeAddrOptional", Replace(Full(), "ReadBufCodeAddr=a0100000\n", ""), 0, nullptr},
      {"ReadBufCodeAddrGarbageIgnored", Replace(Full(), "ReadBufCodeAddr=a0100000", "ReadBufCodeAddr=zz"), 0, nullptr},
      {"FileNumMissing", Replace(Full(), "FileNum=1\n", ""), 1, nullptr},
      {"FileNumZero", Replace(std::string(kProject), "FileNum=1", "FileNum=0"), 0,
       [](const ProjectRecord& r) {
         EXPECT_EQ(r.m_nFileNum, 0);
         EXPECT_EQ(r.m_autoRun.m_nCount, 0);
       }},
      {"FileNumAbove30Gives30", Replace(std::string(kProject), "FileNum=1", "FileNum=31") + Files(31, "Type=3\n"), 0,
       [](const ProjectRecord& r) {
         // FileNum is capped at 30, so of the 31 [File] sections only [File0] to [File29] are
         // read.
         EXPECT_EQ(r.m_nFileNum, 30);
         EXPECT_EQ(r.m_files[29].m_nType, 3);
       }},
      {"FileSectionMissing", kProject, 1, nullptr},
      {"TypeMissing", Replace(Full(), "Type=1\n", ""), 1, nullptr},
      {"Type3WithoutAddr", std::string(kProject) + "[File0]\nFile=x.abs\nType=3\n", 0,
       [](const ProjectRecord& r) {
         EXPECT_EQ(r.m_files[0].m_nType, 3);
         // Type 3 does not need Addr: the parse still succeeds and the address stays 0xFFFFFFFF.
         EXPECT_EQ(r.m_files[0].m_nAddr, 0xFFFFFFFFu);
         EXPECT_EQ(r.m_files[0].m_strPath, "/opt/proj/x.abs");
       }},
      {"Type3AddrNotRead", std::string(kProject) + "[File0]\nType=3\nAddr=a0000200\n", 0,
       [](const ProjectRecord& r) {
         // Addr is present but is not read for type 3, so the address keeps 0xFFFFFFFF.
         EXPECT_EQ(r.m_files[0].m_nAddr, 0xFFFFFFFFu);
         EXPECT_EQ(r.m_files[0].m_strPath, "/opt/proj/-1");  // no File key
       }},
      {"Type1WithoutAddr", Replace(Full(), "\nAddr=a0000200\n", "\n"), 1, nullptr},
      {"TypeIsHexadecimal", Replace(Full(), "Type=1", "Type=10"), 0,
       [](const ProjectRecord& r) { EXPECT_EQ(r.m_files[0].m_nType, 16); }},
      {"Type1ElsewhereIsTheOperatorsFile", Replace(Full(), "\nAddr=a0000200", "\nAddr=a0400000"), 0,
       [](const ProjectRecord& r) {
         // When a type-1 file's Addr is not a0000200, the parser takes the firmware path passed in
         // instead of resolving File.
         EXPECT_EQ(r.m_files[0].m_nAddr, 0xA0400000u);
         EXPECT_EQ(r.m_files[0].m_strPath, kFirmware);
       }},
      {"OverlongFilePathRefused", Replace(Full(), "hook\\nurm.abs", std::string(250, 'n') + ".abs"), 1, nullptr},
      {"AutoRunTakesFirst48InFileOrder", Full() + AutoRun(60), 0,
       [](const ProjectRecord& r) {
         ASSERT_EQ(r.m_autoRun.m_nCount, 48);
         EXPECT_EQ(r.m_autoRun.m_entries[0].m_key, "line0");
         EXPECT_EQ(r.m_autoRun.m_entries[47].m_key, "line47");
       }},
  };
}

TEST(ProjectFile, ParsesEachCase) {
  for (const ProjectCase& c : Cases()) {
    SCOPED_TRACE(c.m_pszName);
    auto record = std::make_unique<ProjectRecord>();
    // A fresh record for each case keeps fields set by one case from showing up in the next.
    EXPECT_EQ(ParseProject(ProfileText(c.m_strText), kProjectPath, kFirmware, record.get()), c.m_nExpected);
    if (c.m_check) c.m_check(*record);
  }
}

// [File1] has a File but no Type, so the parse fails there. What was stored before the failure
// stays in the record, including [File1]'s resolved path.
TEST(ProjectFile, StopsAtTheFirstMissingKey) {
  auto record = std::make_unique<ProjectRecord>();
  const std::string text = Replace(std::string(kProject), "FileNum=1", "FileNum=2") + kHookFile + "[File1]\nFile=b\n";
  EXPECT_EQ(ParseProject(ProfileText(text), kProjectPath, kFirmware, record.get()), 1);
  EXPECT_EQ(record->m_files[0].m_nAddr, 0xA0000200u);
  EXPECT_EQ(record->m_files[1].m_strPath, "/opt/proj/b");
  EXPECT_EQ(record->m_autoRun.m_nCount, 0);
}

// A project path with backslashes keeps them, while one with slashes turns the value's backslashes
// into slashes. Drive-rooted and UNC values are returned as given. A value starting with a single
// backslash is still appended to the folder, "C:flashburn.ini" keeps "C:" as its folder, and a
// project name with no folder returns the value alone.
TEST(ProjectPath, ResolvesAgainstTheProjectFolder) {
  struct {
    const char* m_pszValue;
    const char* m_pszProject;
    const char* m_pszExpected;
  } cases[] = {
      {"hook\\a.abs", "C:\\Tools\\flashburn.ini", "C:\\Tools\\hook\\a.abs"},
      {"D:\\img\\a.abs", "C:\\Tools\\flashburn.ini", "D:\\img\\a.abs"},
      {"\\\\server\\share\\a.abs", "C:\\Tools\\flashburn.ini", "\\\\server\\share\\a.abs"},
      {"\\hook\\a.abs", "C:\\Tools\\flashburn.ini", "C:\\Tools\\\\hook\\a.abs"},
      {"a.abs", "C:flashburn.ini", "C:a.abs"},
      {"hook\\a.abs", "/opt/proj/flashburn.ini", "/opt/proj/hook/a.abs"},
      {"hook/a.abs", "/opt/proj/flashburn.ini", "/opt/proj/hook/a.abs"},
      {"/srv/a.abs", "/opt/proj/flashburn.ini", "/srv/a.abs"},
      {"\\\\server\\share\\a.abs", "/opt/proj/flashburn.ini", "\\\\server\\share\\a.abs"},
      {"a.abs", "flashburn.ini", "a.abs"},
      {"-1", "/opt/proj/flashburn.ini", "/opt/proj/-1"},
  };
  for (const auto& c : cases) {
    std::string resolved;
    ASSERT_TRUE(ResolveProjectPath(&resolved, c.m_pszValue, c.m_pszProject)) << c.m_pszValue;
    EXPECT_EQ(resolved, c.m_pszExpected) << c.m_pszValue << " in " << c.m_pszProject;
  }
}

TEST(ProjectPath, RefusesPathsLongerThan259) {
  const std::string folder = "/opt/proj/";
  std::string resolved = "untouched";
  // The folder is 10 characters, so 249 more make exactly 259. One more character, or an absolute
  // path of 260, is refused.
  const std::string fits(259 - folder.size(), 'a');
  ASSERT_TRUE(ResolveProjectPath(&resolved, fits, folder + "flashburn.ini"));
  EXPECT_EQ(resolved.size(), 259u);
  EXPECT_FALSE(ResolveProjectPath(&resolved, fits + "a", folder + "flashburn.ini"));
  EXPECT_FALSE(ResolveProjectPath(&resolved, "/" + std::string(259, 'a'), folder + "flashburn.ini"));
}

}  // namespace
