// Tests of the work directory's life cycle and of running a configured
// command in it.

#include "core/external_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_files.h"
#include "platform/launcher.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = DosCurrentDir();
    saved_config_ = Config;
    ASSERT_DOS_OK(DosChangeDir(tmp_.path));
    Config.WorkDir = tmp_.path + "WORK";
    Config.ProgramDir = tmp_.path + "prog/";
    LaunchClearEnvironment();
    LaunchSetEnv("PATH", "/usr/bin:/bin");
  }
  void TearDown() override {
    (void)DosChangeDir(saved_dir_);
    Config = saved_config_;
    LaunchClearEnvironment();
  }
  std::string work() const { return tmp_.path + "WORK/"; }
  std::string swap() const { return work() + "TOLVARN$.SWP/"; }
  void Fill(std::initializer_list<const char*> names) {
    for (const char* n : names) WriteHostFile(work() + n, "x");
  }

  ScopedTempDir tmp_;
  std::string saved_dir_;
  Settings saved_config_;
};

TEST(WorkDirNames, ProgramFileNames) {
  static const struct {
    const char* name;
    bool program;
  } kCases[] = {
      {"PKZIP.EXE", true}, {"zipit.bat", true}, {"COMMAND.COM", true},
      {"4DOS.BTM", true},  {"RUN.CMD", true},   {"OLD.EXE.BAK", true},  // the part anywhere
      {"READ.ME", false},  {"HELLO", false},    {"EXE", false},
      {"BBSID.QWK", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.program, IsProgramFileName(c.name)) << c.name;
}

TEST(WorkDirNames, SplitCommand) {
  static const struct {
    const char* command;
    const char* program;
    const char* parameters;
  } kCases[] = {
      {"PKZIP -a BBSID.QWK *.*", "PKZIP", " -a BBSID.QWK *.*"},
      {"ZIPIT", "ZIPIT", ""},
      {"SZ  1 2400", "SZ", "  1 2400"},
      {" X", "", " X"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    CommandParts parts = SplitCommand(c.command);
    EXPECT_EQ(c.program, parts.program) << c.command;
    EXPECT_EQ(c.parameters, parts.parameters) << c.command;
  }
}

TEST_F(WorkDirTest, CheckCreatesAMissingDirectoryAndStaysPut) {
  EXPECT_TRUE(CheckWorkDir());
  EXPECT_TRUE(fs::is_directory(work()));
  EXPECT_FALSE(fs::exists(swap()));  // made by PrepareWorkDir
  EXPECT_EQ(tmp_.path, DosCurrentDir());
}

TEST_F(WorkDirTest, CheckEntersAnExistingDirectory) {
  Fill({"READ.ME", "HELLO"});
  EXPECT_TRUE(CheckWorkDir());
  EXPECT_TRUE(fs::is_directory(swap()));
  EXPECT_EQ(work(), DosCurrentDir());
  EXPECT_TRUE(HostFileExists(work() + "READ.ME"));
  EXPECT_EQ(tmp_.path, WorkDirRun.ReturnDirectory);
}

TEST_F(WorkDirTest, ProgramFilesEndTheRunAndStay) {
  Fill({"READ.ME", "pkzip.exe"});
  fs::create_directories(swap());
  EXPECT_EXIT(
      {
        if (!CheckWorkDir()) FatalCheck(255, "UTI #4", Config.WorkDir);
      },
      ::testing::ExitedWithCode(1), "Error UTI #4  File: " + Config.WorkDir.str());
  EXPECT_TRUE(HostFileExists(work() + "pkzip.exe"));
  EXPECT_TRUE(HostFileExists(work() + "READ.ME"));
}

TEST_F(WorkDirTest, UnusableDirectoriesEndTheRun) {
  // A file where the work directory should be: it can be neither made nor
  // entered.
  WriteHostFile(work().substr(0, work().size() - 1), "not a directory");
  EXPECT_EXIT((void)CheckWorkDir(), ::testing::ExitedWithCode(1), "TOL #6");
  EXPECT_EXIT(PrepareWorkDir(), ::testing::ExitedWithCode(1), "TOL #6");
}

TEST_F(WorkDirTest, PrepareEmptiesTheDirectoryButNotTheSwapPlace) {
  Fill({"READ.ME", "OLD.QWK", "HELLO"});
  WriteHostFile(swap() + "TOLVARN$.PTR", "pointers");
  WriteHostFile(work() + "SUB/KEEP.TXT", "x");
  PrepareWorkDir();
  EXPECT_EQ(work(), DosCurrentDir());
  EXPECT_EQ(tmp_.path, WorkDirRun.ReturnDirectory);
  for (const char* gone : {"READ.ME", "OLD.QWK", "HELLO"}) {
    EXPECT_FALSE(HostFileExists(work() + gone)) << gone;
  }
  EXPECT_TRUE(HostFileExists(swap() + "TOLVARN$.PTR"));
  EXPECT_TRUE(HostFileExists(work() + "SUB/KEEP.TXT"));
  EXPECT_EQ(Config.WorkDir + "\\TOLVARN$.SWP", LaunchGetEnv("TMP"));
}

TEST_F(WorkDirTest, PrepareAddsTheProgramDirectoryToTheSearchPath) {
  static const struct {
    const char* path;
    const char* program_dir;
    const char* expected;
  } kCases[] = {
      {"/usr/bin", "/opt/tolvarn/", "/usr/bin:/opt/tolvarn"},
      {"/usr/bin:/OPT/TOLVARN", "/opt/tolvarn/", "/usr/bin:/OPT/TOLVARN"},  // compared case-free
      {"/opt/tolvarn/:/bin", "/opt/tolvarn/", "/opt/tolvarn/:/bin"},
      {"/opt/tolvarn2", "/opt/tolvarn/", "/opt/tolvarn2:/opt/tolvarn"},  // whole entries only
      {"", "/opt/tolvarn/", "/opt/tolvarn"},
  };
  for (const auto& c : kCases) {
    LaunchSetEnv("PATH", c.path);
    Config.ProgramDir = c.program_dir;
    PrepareWorkDir();
    EXPECT_EQ(c.expected, LaunchGetEnv("PATH")) << c.path;
    ASSERT_DOS_OK(DosChangeDir(tmp_.path));
  }
}

TEST_F(WorkDirTest, CleanEmptiesAndReturns) {
  PrepareWorkDir();
  Fill({"MESSAGES.DAT", "BBSID.QWK"});
  WriteHostFile(swap() + "TOLVARN$.PTR", "pointers");
  WriteHostFile(swap() + "OTHER", "x");
  CleanWorkDir();
  EXPECT_EQ(tmp_.path, DosCurrentDir());
  EXPECT_FALSE(HostFileExists(work() + "MESSAGES.DAT"));
  EXPECT_FALSE(HostFileExists(work() + "BBSID.QWK"));
  EXPECT_FALSE(HostFileExists(swap() + "TOLVARN$.PTR"));
  EXPECT_TRUE(HostFileExists(swap() + "OTHER"));

  // No pointer file left over: nothing to report.
  PrepareWorkDir();
  CleanWorkDir();
  EXPECT_EQ(tmp_.path, DosCurrentDir());
}

TEST_F(WorkDirTest, CleanFailuresEndTheRun) {
  PrepareWorkDir();
  // A pointer "file" that cannot be deleted.
  WriteHostFile(swap() + "TOLVARN$.PTR/INSIDE", "x");
  EXPECT_EXIT(CleanWorkDir(), ::testing::ExitedWithCode(1), "TOL #9");
  ASSERT_DOS_OK(DosChangeDir(tmp_.path));
  fs::remove_all(work());
  EXPECT_EXIT(CleanWorkDir(), ::testing::ExitedWithCode(1), "TOL #8");
}

TEST_F(WorkDirTest, RelativeWorkDirIsTakenFromTheStartDirectory) {
  std::string saved_start = ::Run.StartDirectory;
  ::Run.StartDirectory = tmp_.path;
  Config.WorkDir = "WORK";
  EXPECT_TRUE(CheckWorkDir());
  PrepareWorkDir();
  EXPECT_EQ(work(), DosCurrentDir());
  CleanWorkDir();
  EXPECT_EQ(tmp_.path, DosCurrentDir());
  ::Run.StartDirectory = saved_start;
}

TEST_F(WorkDirTest, RunExternalRunsAProgramBesideTheDoorOnTheWorkFiles) {
  // The compressor is a batch file kept in the program's directory; it
  // lists what it was given.
  WriteHostFile(tmp_.path + "prog/ZIPIT.BAT",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + tmp_.path + "args.txt'\n");
  PrepareWorkDir();
  Fill({"MESSAGES.DAT", "HELLO", "NEWS", "CONTROL.DAT"});
  EXPECT_EQ(0, RunExternal("ZIPIT BBSID.QWK *.*"));
  EXPECT_EQ("BBSID.QWK\nCONTROL.DAT\nHELLO\nMESSAGES.DAT\nNEWS\n", ReadHostFile(tmp_.path + "args.txt"));
  EXPECT_NE(0, RunExternal("NOSUCH BBSID.QWK"));
  WriteHostFile(tmp_.path + "prog/FAIL.BAT", "exit 3\n");
  EXPECT_EQ(3, RunExternal("FAIL"));
}

}  // namespace
