// Tests of the run's frame: the command line, the time charged at the end
// and the first steps of a real start-up.
#include "door/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exit_chain.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_files.h"
#include "tests/testutil.h"

namespace {

// What each load saw: the path and "##" as it came out at that moment.
std::vector<std::string> loads;
// ConfigLoader is a plain function pointer and cannot carry captured state, so the results go into
// the file-level list.
void RecordingLoad(std::string_view path) {
  ResetSettings();
  // "##" turns into two hexadecimal digits of the task number held at this moment: 10 gives "N0a",
  // and the unset -1 gives "Nff".
  ApplyConfigurationText("TEMPDIR N##");
  loads.push_back(std::string(path) + "=" + Config.WorkDir.str());
}

// An entry with nothing before "=" is the default load, made after the last word; "-T3" "-T5"
// therefore records one load, already with 05.
TEST(ProcessArguments, Table) {
  struct Case {
    std::vector<std::string> args;
    int16_t task;
    bool force_local;
    std::vector<std::string> loads;
    const char* why;
  } cases[] = {
      {{}, -1, false, {"=Nff"}, "no arguments: the default configuration"},
      {{"-T3", "MY.CFG"}, 3, false, {"MY.CFG=N03"}, "-T before the file takes effect in it"},
      {{"MY.CFG", "-T3"}, 3, false, {"MY.CFG=Nff"}, "-T after the file comes too late for ##"},
      {{"-T3", "-T5"}, 5, false, {"=N05"}, "the last -T wins"},
      {{"-t10", "-k"}, 10, true, {"=N0a"}, "letters are case-free"},
      {{"-T$1F"}, 31, false, {"=N1f"}, "hexadecimal task number"},
      {{"A.CFG", "B.CFG"}, -1, false, {"A.CFG=Nff", "B.CFG=Nff"}, "each file loaded in order"},
      {{"-", "-Q", "-K"}, -1, true, {"=Nff"}, "other letters and a lone - are ignored"},
  };
  for (const Case& c : cases) {
    // ProcessArguments changes only what its words name. Without this reset the "A.CFG" row would
    // still hold task 31 from the row before it, and ForceLocal would stay true after the "-k"
    // row.
    ResetRunValues();
    loads.clear();
    ProcessArguments(c.args, RecordingLoad);
    // The leading "::" is needed because the test class inherits a member called Run from
    // testing::Test, which would hide the global.
    EXPECT_EQ(c.task, ::Run.TaskNumber) << c.why;
    EXPECT_EQ(c.force_local, ::Run.ForceLocal) << c.why;
    // Comparing whole lists also checks the count and order, so an extra default load after a
    // named file fails.
    EXPECT_EQ(c.loads, loads) << c.why;
  }
}

// Half of 12 minutes gives 6 back, so 60 becomes 54; with 5 left the same charge gives -1, raised
// to 0. At 300 % the refund for 255 minutes is 765, and the negative charge is raised to 0,
// leaving 60.
TEST(ChargedMinutes, Table) {
  struct Case {
    uint16_t minutes;
    uint8_t used;
    uint16_t refund;
    uint16_t left;
    const char* why;
  } cases[] = {
      {60, 12, 50, 54, "half of 12 minutes given back"},
      {60, 12, 0, 48, "the whole time charged"},
      {60, 12, 100, 60, "nothing charged"},
      {10, 30, 0, 0, "a transfer longer than the time left leaves 0, never a wrap"},
      {5, 12, 50, 0, "the refunded charge is still more than is left"},
      {12, 12, 0, 0, "exactly the time left"},
      {60, 255, 300, 60, "a refund above 100 % charges nothing and gives nothing"},
      {65535, 255, 0, 65280, "the whole 16-bit range of the record"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.left, ChargedMinutes(c.minutes, c.used, c.refund)) << c.why;
}

// RunDoor does not return, so it runs in a death-test child process. The explicit Matcher compares
// the whole error output for equality; a bare string would be read as a regular expression, in
// which the path's special characters could change the meaning.
TEST(RunDoor, MissingConfigurationEndsWithExitCodeOne) {
  ScopedTempDir dir;
  std::string path = dir.path + "MY.CFG";
  EXPECT_EXIT(RunDoor({"-T3", path}), ::testing::ExitedWithCode(1),
              ::testing::Matcher<const std::string&>("\nError DOO #1/2  File: " + path + "\n  " + path +
                                                   ": file not found\n"));
}

TEST(RunDoor, NoArgumentsReadTheDefaultBesideTheProgram) {
  std::string path = DirectoryOf(DosProgramPath()) + "TOLVARN.CFG";
  // With a file there the run would go past the load under test, so the test stops before starting
  // it.
  ASSERT_FALSE(DosFileExists(path));
  EXPECT_EXIT(RunDoor({}), ::testing::ExitedWithCode(1),
              ::testing::Matcher<const std::string&>("\nError DOO #1/2  File: " + path + "\n  " + path +
                                                     ": file not found\n"));
}

}  // namespace
