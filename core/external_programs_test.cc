// Tests of the work directory's life cycle and of running a configured
// command in it.

#include "core/external_programs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_files.h"
#include "platform/exit_chain.h"
#include "platform/host_tree.h"
#include "platform/launcher.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// Takes the work directory through its whole life on real files in a scratch directory: judged and
// marked, prepared, used by a program, emptied, and cleared at the end of the run. The fixture
// points the global Config at that directory, where WORK does not exist yet, and the tests make it
// through the door's calls or by writing files into it. CheckWorkDir or PrepareWorkDir has to run
// before cleaning, since they leave the marker; the steps share the current directory and
// WorkDirRun. Calls that end the run are made in death tests, whose child process exits while the
// test goes on.
class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the change below, because TearDown goes back to it.
    saved_dir_ = DosCurrentDir();
    ASSERT_DOS_OK(DosChangeDir(tmp_.path));
    // Has no trailing slash, unlike work(), so tests can append a DOS tail such as \TOLVARN$.SWP
    // to it.
    Config.WorkDir = tmp_.path + "WORK";
    Config.ProgramDir = tmp_.path + "prog/";
    Config.DataDir = Config.ProgramDir;
    LaunchClearEnvironment();
    LaunchSetEnv("PATH", "/usr/bin:/bin");
  }
  // Runs before the members are destroyed, so the current directory has left the scratch tree by
  // the time tmp_ goes. The launcher environment and the no-follow zone outlive the fixture and
  // are reset for the next test.
  void TearDown() override {
    (void)DosChangeDir(saved_dir_);
    LaunchClearEnvironment();
    DosSetNoFollowZone("");
  }
  std::string work() const { return tmp_.path + "WORK/"; }
  std::string swap() const { return work() + "TOLVARN$.SWP/"; }
  void Fill(std::initializer_list<const char*> names) {
    // The name is appended as a host name: a slash makes a subdirectory, but a backslash stays a
    // character of one file name, so KEEP\X.EXE is a single entry in the work directory.
    for (const char* n : names) WriteHostFile(work() + n, "x");
  }

  ScopedTempDir tmp_;
  std::string saved_dir_;
};

// Only the first space splits. "SZ  1 2400" therefore keeps both of its spaces in the parameters,
// and a command that begins with a space has an empty program name.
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
  EXPECT_TRUE(HostFileExists(swap() + kWorkMarkerName));
  // A directory that was just made is not entered; only one that existed becomes current, as the
  // next test shows.
  EXPECT_EQ(tmp_.path, DosCurrentDir());
}

TEST_F(WorkDirTest, CheckEntersAnExistingDirectoryOfTheDoors) {
  // Marked: every name in it is the door's, program names too.
  Fill({"TOLVARN$.SWP/TOLVARN$.OWN", "READ.ME", "PKZIP.EXE", "KEEP\\X.EXE", "run.sh"});
  // The marker alone makes this directory acceptable: the next test has READ.ME refused without
  // it.
  EXPECT_TRUE(CheckWorkDir());
  EXPECT_TRUE(fs::is_directory(swap()));
  EXPECT_EQ(work(), DosCurrentDir());
  EXPECT_TRUE(HostFileExists(work() + "READ.ME"));  // the check deletes nothing
  EXPECT_EQ(tmp_.path, WorkDirRun.ReturnDirectory);
}

TEST_F(WorkDirTest, CheckTakesOverOnlyADirectoryWithNothingForeign) {
  static const struct {
    std::vector<const char*> files;  // below the work directory
    bool taken;
  } kCases[] = {
      {{}, true},
      {{"TOLVARN$.SWP/TOLVARN$.PTR"}, true},  // an earlier version's
      {{"READ.ME"}, false},
      {{"TOLVARN$.SWP/OTHER"}, false},
      {{"pkzip.exe"}, false},
  };
  for (const auto& c : kCases) {
    // A marker left by the case before would make the next directory acceptable whatever it holds,
    // so each case starts from a new one.
    fs::remove_all(work());
    fs::create_directories(work());
    for (const char* f : c.files) WriteHostFile(work() + f, "x");
    // A directory taken in the case before became the current one and has just been removed, so
    // step out of it before checking again.
    ASSERT_DOS_OK(DosChangeDir(tmp_.path));
    EXPECT_EQ(c.taken, CheckWorkDir()) << (c.files.empty() ? "empty" : c.files[0]);
    EXPECT_EQ(c.taken, HostFileExists(swap() + kWorkMarkerName));
    for (const char* f : c.files) EXPECT_TRUE(HostFileExists(work() + f)) << f;
    // Nothing is added to a directory that is not taken.
    if (!c.taken && std::string(c.files[0]).find('/') == std::string::npos) {
      // The case with a slash in its name is left out because writing its file already made the
      // swap subdirectory.
      EXPECT_FALSE(fs::exists(swap())) << c.files[0];
    }
  }
}

TEST_F(WorkDirTest, ForeignDirectoriesEndTheRunAndStay) {
  Fill({"READ.ME", "pkzip.exe", "OPUS.PRM"});
  // The unary plus turns both lambdas into plain function pointers, giving the list one element
  // type. CheckWorkDir only returns false for this label, so the first lambda ends the run as a
  // caller would; PrepareWorkDir ends it itself.
  for (auto step : {+[] {
                      if (!CheckWorkDir()) FatalCheck(255, "UTI #4", Config.WorkDir);
                    },
                    +[] { PrepareWorkDir(); }}) {
    // Code 255 is the one FatalMessage leaves out, so the text has no "/255" after the label. The
    // exit code is 1 because FatalReport ends every such run with 1.
    EXPECT_EXIT(step(), ::testing::ExitedWithCode(1),
                RegexLiteral("Error UTI #4  File: " + Config.WorkDir.str()));
  }
  for (const char* f : {"READ.ME", "pkzip.exe", "OPUS.PRM"}) {
    // The child of the death test works on the same disk, so anything it had removed would be
    // missing here.
    EXPECT_TRUE(HostFileExists(work() + f)) << f;
  }
  EXPECT_FALSE(fs::exists(swap()));
}

TEST_F(WorkDirTest, TheWorkDirectoryMayNotMeetTheDoorsOrTheBbssDirectories) {
  fs::create_directories(tmp_.path + "prog");
  fs::create_directories(tmp_.path + "opus/msg");
  fs::create_directories(tmp_.path + "help");
  fs::create_directory_symlink(tmp_.path + "prog", tmp_.path + "via-link");
  // Spelled in capitals although the disk has opus, so the conflict is found only if the path is
  // resolved without regard to case.
  Config.SystemDir = tmp_.path + "OPUS/";  // found as opus/ on disk
  Config.HelpPath = tmp_.path + "help/";
  static const struct {
    const char* work;
    const char* conflict;  // "" when allowed
  } kCases[] = {
      {"prog", " is the program directory"},
      {"via-link", " is the program directory"},
      {"prog/WORK", ""},  // the usual DOS layout: a marked directory of its own
      {"", " holds the program directory"},
      {"Opus", " is the BBS's system directory"},
      {"opus/msg/work", ""},
      {"help", " is the HELPPATH directory"},
      {"help/work", ""},  // the door's own settings guard only themselves
      {"WORK", ""},
  };
  for (const auto& c : kCases) {
    Config.WorkDir = tmp_.path + c.work;
    // The DOS spelling is first turned into a host path, then made canonical. That is how via-link
    // becomes prog and is reported as the program directory.
    std::string why = WorkDirConflict(HostCanonicalPath(DosHostPath(Config.WorkDir.str())));
    if (*c.conflict == '\0') {
      EXPECT_EQ("", why) << c.work;
      // Allowed directories stop here, since CheckWorkDir would make or mark them.
      continue;
    }
    EXPECT_NE(std::string::npos, why.find(c.conflict)) << c.work << ": " << why;
    EXPECT_FALSE(CheckWorkDir()) << c.work;
  }
  EXPECT_FALSE(fs::exists(tmp_.path + "prog/TOLVARN$.SWP"));
}

TEST_F(WorkDirTest, UnusableDirectoriesEndTheRun) {
  // A file where the work directory should be: it can be neither made nor
  // entered.
  WriteHostFile(work().substr(0, work().size() - 1), "not a directory");
  // This label ends the run inside CheckWorkDir, so its result is never seen; the cast only
  // satisfies nodiscard.
  EXPECT_EXIT((void)CheckWorkDir(), ::testing::ExitedWithCode(1), "TOL #6");
  EXPECT_EXIT(PrepareWorkDir(), ::testing::ExitedWithCode(1), "TOL #6");
}

// What a caller's archive or transfer can leave: names that are DOS paths
// or options, links of every kind, a fifo, a read-only directory tree.
// Emptying takes them by their names on disk and reaches nothing outside.
TEST_F(WorkDirTest, PrepareRemovesEveryKindOfEntryAndNothingOutside) {
  // Marks the directory while it is still empty. With the entries below already in it, it would be
  // refused as foreign.
  ASSERT_TRUE(CheckWorkDir());
  ASSERT_DOS_OK(DosChangeDir(tmp_.path));
  const std::string outside = tmp_.path + "outside/";
  WriteHostFile(outside + "TOLVARN.CFG", "config");
  WriteHostFile(outside + "KEEP/X.EXE", "program");
  WriteHostFile(tmp_.path + "TOLVARN.DAT", "callers");
  // Read as a DOS path, ..\TOLVARN.DAT would name the callers' file written just above; as a name
  // on disk it is only an entry here. The names that begin with a dash look like options.
  Fill({"READ.ME", "OLD.QWK", "..\\TOLVARN.DAT", "..\\outside\\TOLVARN.CFG",
        "C:\\OPUS\\SYSFILE.DAT", "KEEP\\X.EXE", "-Tn\\", "-TTsh -c \"touch x\" #\\"});
  fs::create_symlink(outside + "TOLVARN.CFG", work() + "CONTROL.DAT");
  fs::create_symlink("/dev/null", work() + "MESSAGES.DAT");
  fs::create_symlink(outside + "missing", work() + "DANGLING");
  // With this link in place, the entry KEEP\X.EXE read as a DOS path would lead to
  // outside/KEEP/X.EXE, whose content is checked after the emptying.
  fs::create_directory_symlink(outside + "KEEP", work() + "KEEP");
  ASSERT_EQ(0, ::mkfifo((work() + "PIPE").c_str(), 0600));
  WriteHostFile(work() + "SUB/DEEP/X.EXE", "x");
  fs::create_symlink(outside, work() + "SUB/OUT");
  // The inner directory is changed first: once SUB has no permissions, an ordinary user can no
  // longer reach DEEP through it.
  fs::permissions(work() + "SUB/DEEP", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(work() + "SUB", fs::perms::none);
  WriteHostFile(swap() + "TOLVARN$.PTR", "pointers");
  WriteHostFile(swap() + "KEEP.TXT", "x");

  PrepareWorkDir();
  EXPECT_EQ(work(), DosCurrentDir());
  EXPECT_EQ(tmp_.path, WorkDirRun.ReturnDirectory);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work())) left.push_back(e.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{kSwapDirName}), left);
  EXPECT_EQ("config", ReadHostFile(outside + "TOLVARN.CFG"));
  EXPECT_EQ("program", ReadHostFile(outside + "KEEP/X.EXE"));
  EXPECT_EQ("callers", ReadHostFile(tmp_.path + "TOLVARN.DAT"));
  // The swap place survives a download's emptying with what is in it.
  EXPECT_TRUE(HostFileExists(swap() + "TOLVARN$.PTR"));
  EXPECT_TRUE(HostFileExists(swap() + "KEEP.TXT"));
  EXPECT_EQ(Config.WorkDir + "\\TOLVARN$.SWP", LaunchGetEnv("TMP"));
}

TEST_F(WorkDirTest, LinksInTheDoorsPlacesAreReplaced) {
  ASSERT_TRUE(CheckWorkDir());
  ASSERT_DOS_OK(DosChangeDir(tmp_.path));
  const std::string outside = tmp_.path + "outside/";
  WriteHostFile(outside + "TOLVARN$.PTR", "outside");
  WriteHostFile(outside + "marker", "outside");
  fs::remove(swap() + kWorkMarkerName);
  fs::create_symlink(outside + "marker", swap() + kWorkMarkerName);
  PrepareWorkDir();
  // symlink_status looks at the entry itself; a status that follows links would call a link to a
  // regular file regular too.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(swap() + kWorkMarkerName)));
  CleanWorkDir();
  EXPECT_EQ("outside", ReadHostFile(outside + "TOLVARN$.PTR"));
  EXPECT_EQ("outside", ReadHostFile(outside + "marker"));
}

TEST_F(WorkDirTest, FilesInTheWorkDirectoryAreNeverReachedThroughALink) {
  PrepareWorkDir();
  const std::string target = tmp_.path + "target";
  WriteHostFile(target, "kept");
  // The links are made after PrepareWorkDir, which would have removed this one as an ordinary
  // entry.
  fs::create_symlink(target, work() + "MESSAGES.DAT");
  fs::create_symlink(target, swap() + "TOLVARN$.PTR");
  DosHandle h = kNoHandle;
  // The same rule has to hold for a relative name, another case, a full path and the swap
  // subdirectory, and for reading as well as writing.
  EXPECT_EQ(kDosAccessDenied, DosCreate("MESSAGES.DAT", &h));
  EXPECT_EQ(kDosAccessDenied, DosOpen("messages.dat", DosAccess::kRead, &h));
  EXPECT_EQ(kDosAccessDenied, DosOpenAppend(Config.WorkDir + "\\MESSAGES.DAT", &h));
  EXPECT_EQ(kDosAccessDenied, DosCreate("TOLVARN$.SWP\\TOLVARN$.PTR", &h));
  // Creating a file empties an existing one, so a followed link would have lost this content.
  EXPECT_EQ("kept", ReadHostFile(target));
  // Outside the work directory links are followed as before.
  ASSERT_DOS_OK(DosChangeDir(tmp_.path));
  fs::create_symlink(target, tmp_.path + "LINK");
  ASSERT_DOS_OK(DosOpen("LINK", DosAccess::kRead, &h));
  DosClose(h);
}

TEST_F(WorkDirTest, CleanEmptiesAndReturns) {
  PrepareWorkDir();
  Fill({"MESSAGES.DAT", "BBSID.QWK", "..\\KEEP.ME"});
  WriteHostFile(tmp_.path + "KEEP.ME", "x");
  WriteHostFile(swap() + "TOLVARN$.PTR", "pointers");
  WriteHostFile(swap() + "OTHER", "x");
  CleanWorkDir();
  EXPECT_EQ(tmp_.path, DosCurrentDir());
  EXPECT_FALSE(HostFileExists(work() + "MESSAGES.DAT"));
  EXPECT_FALSE(HostFileExists(work() + "BBSID.QWK"));
  EXPECT_FALSE(HostFileExists(work() + "..\\KEEP.ME"));
  EXPECT_TRUE(HostFileExists(tmp_.path + "KEEP.ME"));
  EXPECT_FALSE(HostFileExists(swap() + "TOLVARN$.PTR"));
  // Without a caller's files only the pointer file is deleted from the swap subdirectory.
  EXPECT_TRUE(HostFileExists(swap() + "OTHER"));

  // No pointer file left over: nothing to report.
  PrepareWorkDir();
  CleanWorkDir();
  EXPECT_EQ(tmp_.path, DosCurrentDir());

  // After a caller's files nothing of them stays, in the swap place either.
  PrepareWorkDir();
  WorkDirRun.CallerFiles = true;
  WriteHostFile(swap() + "FROM.CALLER", "x");
  CleanWorkDir();
  // The flag is cleared with the files, so a later download's cleaning leaves the swap
  // subdirectory's contents alone again.
  EXPECT_FALSE(WorkDirRun.CallerFiles);
  EXPECT_FALSE(HostFileExists(swap() + "FROM.CALLER"));
  EXPECT_TRUE(HostFileExists(swap() + kWorkMarkerName));
}

TEST_F(WorkDirTest, TheEndOfTheRunTakesACallersFiles) {
  PrepareWorkDir();
  WorkDirRun.CallerFiles = true;
  Fill({"BBSID.REP", "X.EXE"});
  WriteHostFile(swap() + "TOLVARN$.PTR", "x");
  // Runs the exit steps without ending the process. CleanWorkDir is not called, so the emptying
  // seen below comes from the exit chain alone.
  RunExitChainForTest(1);
  EXPECT_FALSE(HostFileExists(work() + "BBSID.REP"));
  EXPECT_FALSE(HostFileExists(work() + "X.EXE"));
  EXPECT_FALSE(HostFileExists(swap() + "TOLVARN$.PTR"));
  EXPECT_TRUE(HostFileExists(swap() + kWorkMarkerName));
}

TEST_F(WorkDirTest, WorkFileOnDiskIsARegularFileOfThatName) {
  PrepareWorkDir();
  static const struct {
    std::vector<const char*> files;
    std::vector<const char*> links;
    std::vector<const char*> dirs;
    const char* found;
  } kCases[] = {
      {{"MYBBS.MSG"}, {}, {}, "MYBBS.MSG"},
      {{"mybbs.msg"}, {}, {}, "mybbs.msg"},
      {{"mybbs.msg", "MYBBS.MSG"}, {}, {}, "MYBBS.MSG"},  // the exact spelling first
      {{"MyBbs.Msg"}, {"MYBBS.MSG"}, {}, "MyBbs.Msg"},
      {{}, {"MYBBS.MSG"}, {"mybbs.msg"}, ""},
      {{"X\\MYBBS.MSG", "MYBBS.MSG.EXE"}, {}, {}, ""},
  };
  for (const auto& c : kCases) {
    // Empties what the case before left, so its files cannot answer for this one, and keeps the
    // work directory current for the lookup.
    PrepareWorkDir();
    for (const char* f : c.files) WriteHostFile(work() + f, "x");
    for (const char* l : c.links) fs::create_symlink(tmp_.path + "elsewhere", work() + l);
    for (const char* d : c.dirs) fs::create_directory(work() + d);
    // In the fourth case the exact spelling is a link, so the regular file MyBbs.Msg is found
    // instead; with just a link and a directory of that name the result is empty.
    EXPECT_EQ(c.found, WorkFileOnDisk("MYBBS.MSG")) << c.found;
  }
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
    Config.DataDir = Config.ProgramDir;
    PrepareWorkDir();
    // The added entry loses the trailing slash of ProgramDir, and an empty PATH gets no leading
    // colon.
    EXPECT_EQ(c.expected, LaunchGetEnv("PATH")) << c.path;
    ASSERT_DOS_OK(DosChangeDir(tmp_.path));
  }
}

TEST_F(WorkDirTest, CleanFailuresEndTheRun) {
  PrepareWorkDir();
  // A pointer "file" that cannot be deleted.
  WriteHostFile(swap() + "TOLVARN$.PTR/INSIDE", "x");
  // A directory stands where the pointer file belongs, so the deletion fails for a reason other
  // than absence.
  EXPECT_EXIT(CleanWorkDir(), ::testing::ExitedWithCode(1), "TOL #9");
  // The child's changes of directory do not reach this process, which is still in the work
  // directory and has to leave before it is removed.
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
  // The work directory is current at this point, so a WORK taken from here would mean WORK/WORK;
  // the start directory keeps the name pointing at the same place.
  CleanWorkDir();
  EXPECT_EQ(tmp_.path, DosCurrentDir());
  ::Run.StartDirectory = saved_start;
}

TEST_F(WorkDirTest, RunExternalRunsAProgramBesideTheDoorOnTheWorkFiles) {
  // The compressor is a batch file kept in the program's directory; it
  // lists what it was given.
  WriteHostFile(tmp_.path + "prog/ZIPIT.BAT",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + tmp_.path + "args.txt'\n");
  // Adds prog to the launcher's PATH, which is how ZIPIT and FAIL are found below.
  PrepareWorkDir();
  Fill({"MESSAGES.DAT", "HELLO", "NEWS", "CONTROL.DAT"});
  EXPECT_EQ(0, RunExternal("ZIPIT BBSID.QWK *.*"));
  // The pattern *.* takes names without a dot, such as HELLO, and passes them in sorted order; the
  // swap subdirectory is not among them.
  EXPECT_EQ("BBSID.QWK\nCONTROL.DAT\nHELLO\nMESSAGES.DAT\nNEWS\n", ReadHostFile(tmp_.path + "args.txt"));
  EXPECT_NE(0, RunExternal("NOSUCH BBSID.QWK"));
  WriteHostFile(tmp_.path + "prog/FAIL.BAT", "exit 3\n");
  // A program's own exit code comes back unchanged.
  EXPECT_EQ(3, RunExternal("FAIL"));
}

}  // namespace
