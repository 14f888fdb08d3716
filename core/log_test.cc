// Tests of the log, FatalCheck, CopyFile, the exit step and the clean-up
// chain.  Every path that ends the run is a death test (a child process).
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exit_chain.h"
#include "core/run_values.h"
#include "platform/dos_files.h"
#include "platform/dos_files_test_helper.h"
#include "tests/testutil.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::Matcher;

// The console's text exactly.
Matcher<const std::string&> Console(const std::string& text) {
  // EXPECT_EXIT takes a bare string as a regular expression. Wrapped in a Matcher it is compared
  // for equality with the child's whole error output, so the dots and backslashes in the expected
  // paths stand for themselves.
  return Matcher<const std::string&>(text);
}

// The log with every line's time stamp replaced by "<ts>".
std::string Unstamped(const std::string& log) {
  // Cuts the log at each CR LF and puts the pair back. A last line without a line end is kept
  // without one, so a missing line end still fails the comparison.
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A stamped line has its mark at 0, a space at 1, the 15-character stamp at 2 to 16 and " TOLV
    // " at 17 to 22, hence the minimum of 23. The length is tested first because compare() throws
    // when its start lies past the end. Other lines, empty ones included, pass through unchanged.
    if (line.size() >= 23 && line[1] == ' ' && line.compare(17, 6, " TOLV ") == 0) {
      line = line.substr(0, 2) + "<ts>" + line.substr(17);
    }
    out += line;
    if (end == std::string::npos) break;
    out += "\r\n";
    start = end + 2;
  }
  return out;
}

// Matches stamps such as "05 Mar  9:07:30", where the hour may be padded with a space.
const char kStampRegex[] = "[0-9]{2} [A-Z][a-z]{2} [ 0-9][0-9]:[0-9]{2}:[0-9]{2}";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exit chain outlives a single test. Running it empties it, so steps linked earlier cannot
    // act in this test.
    RunExitChainForTest(0);
    log_path = dir.path + "TOLVARN.LOG";
  }
  void TearDown() override {
    // Some tests leave the log open and others have closed it already, so this must work in both
    // states. It runs before the fixture's members are destroyed, while dir is still there.
    CloseLog();
    DosSetWriteSeam(nullptr);
  }
  // Reads the file on disk, so the parent process also sees what the child of a death test logged.
  std::string Log() const { return Unstamped(ReadHostFile(log_path)); }

  ScopedTempDir dir;
  std::string log_path;
};

// Code 255 leaves out the "/code" part, and an empty file name leaves out the "File:" part. The
// label is copied as it stands: the two leading spaces of "  Carrier Lost" follow the one after
// "Error" and make three.
TEST(FatalMessage, Table) {
  struct Case {
    uint16_t code;
    const char* label;
    const char* file;
    const char* message;
  } cases[] = {
      {2, "DOO #1", "C:\\TOLVARN.CFG", "Error DOO #1/2  File: C:\\TOLVARN.CFG"},
      {255, "UTI #4", "\\TOLVARN$.TMP", "Error UTI #4  File: \\TOLVARN$.TMP"},
      {255, "  Carrier Lost", "", "Error   Carrier Lost"},
      {300, "DOW #13", "", "Error DOW #13/300"},
      {65535, "TOL #2", "X", "Error TOL #2/65535  File: X"},
      {17, "Invalid .PRM File: ", "C:\\OPUS.PRM", "Error Invalid .PRM File: /17  File: C:\\OPUS.PRM"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, FatalMessage(c.code, c.label, c.file)) << c.label;
}

// The same number can need other words under another label: 1 with "UTI #2" means a short record,
// and 255 is explained by its label alone. A code without words of its own, such as 300, is shown
// as a number.
TEST(FatalPlainWords, Table) {
  ScopedTempDir dir;
  const std::string cfg = dir.path + "TOLVARN.CFG";
  struct Case {
    uint16_t code;
    const char* label;
    std::string file;
    std::string words;
  } cases[] = {
      {2, "DOO #1", cfg, "  " + cfg + ": file not found"},
      {5, "USE #2", cfg, "  " + cfg + ": access denied"},
      {1, "UTI #2", cfg, "  " + cfg + ": the caller's record is shorter than 1083 bytes"},
      {255, "UTI #4", cfg, "  " + cfg + ": TEMPDIR is not the door's to empty (the log says why)"},
      {255, "  Carrier Lost", "", "  the caller's line dropped"},
      {255, "Ctrl-C pressed.", "", "  the sysop ended the call at the console"},
      {300, "DOW #13", "", "  result code 300"},
      {255, "SOMETHING", "", ""},  // nothing to add: no line
  };
  for (const Case& c : cases) EXPECT_EQ(c.words, FatalPlainWords(c.code, c.label, c.file)) << c.label;
}

// Each opening adds an empty line and keeps the text of earlier runs, so the second OpenLog shows
// up as the extra CR LF between the two entries. The line logged in between, while the log is
// closed, must leave no trace.
TEST_F(LogTest, LinesAreAppendedWithCrLfAfterAnEmptyLine) {
  OpenLog(log_path);
  EXPECT_TRUE(::Run.LogOpen);
  LogLine('+', "Begin");
  CloseLog();
  EXPECT_FALSE(::Run.LogOpen);
  LogLine('!', "not written while closed");
  OpenLog(log_path);
  LogLine(':', "second run");
  CloseLog();
  EXPECT_EQ("\r\n+ <ts> TOLV Begin\r\n\r\n: <ts> TOLV second run\r\n", Log());
  // LogLineText gives the line without its line end.
  EXPECT_EQ("+ <ts> TOLV End (0)", Unstamped(LogLineText('+', "End (0)")));
}

TEST_F(LogTest, FatalCheckWithCodeZeroReturns) {
  OpenLog(log_path);
  FatalCheck(0, "DOO #1", "X");
  EXPECT_TRUE(::Run.LogOpen);
  // The only content is the empty line written by OpenLog.
  EXPECT_EQ("\r\n", Log());
}

TEST_F(LogTest, FatalCheckBeforeTheLogIsOpenReportsOnTheConsoleOnly) {
  // The exit code is 1 whatever code was reported. The first console line has the path as the
  // caller gave it, the second the host's path.
  EXPECT_EXIT(FatalCheck(2, "DOO #1", "X.CFG"), ExitedWithCode(1),
              Console("\nError DOO #1/2  File: X.CFG\n  " + DosHostPath("X.CFG") + ": file not found\n"));
  EXPECT_FALSE(HostFileExists(log_path));
}

TEST_F(LogTest, APathOnAnUnmappedDriveNamesTheVariableToSet) {
  ::unsetenv("TOLVARN_DRIVE_D");
  DosHandle h = kNoHandle;
  // The code comes from a real DosOpen, with the variable removed first so that the tester's own
  // environment cannot map the drive.
  const uint16_t code = DosOpen("D:\\TOLVARN.CFG", DosAccess::kRead, &h);
  ASSERT_EQ(kDosInvalidDrive, code);
  EXPECT_EXIT(FatalCheck(code, "DOO #1", "D:\\TOLVARN.CFG"), ExitedWithCode(1),
              Console("\nError DOO #1/15  File: D:\\TOLVARN.CFG\n"
                      "  D:\\TOLVARN.CFG: drive D: is not mapped (set TOLVARN_DRIVE_D)\n"));
}

TEST_F(LogTest, FatalCheckLogsClosesAndTheExitStepAddsNothing) {
  // The exit step is linked and the run ends with code 1, so a log still open at that point would
  // get a second, "Runtime Error" line. The single line expected below shows that FatalCheck
  // closed it first.
  EXPECT_EXIT(
      {
        LinkExitStep(LogExitStep);
        OpenLog(log_path);
        FatalCheck(5, "DOW #2", "MESSAGES.DAT");
      },
      ExitedWithCode(1),
      Console("\nError DOW #2/5  File: MESSAGES.DAT\n  " + DosHostPath("MESSAGES.DAT") + ": access denied\n"));
  EXPECT_EQ("\r\n! <ts> TOLV Error DOW #2/5  File: MESSAGES.DAT\r\n", Log());
}

TEST_F(LogTest, LogThatCannotBeOpenedEndsTheRun) {
  std::string path = dir.path + "NO/SUCH/DIR/TOLVARN.LOG";
  EXPECT_EXIT(OpenLog(path), ExitedWithCode(1), Console("\nError UTI #3/3  File: " + path + "\n  " + path + ": path not found\n"));
}

TEST_F(LogTest, ExitStepLogsOrderlyStopsWithoutAddress) {
  // The pattern is anchored at both ends, so nothing else may reach the console. The console has
  // two spaces after TOLV, the log only one.
  EXPECT_EXIT(
      {
        LinkExitStep(LogExitStep);
        OpenLog(log_path);
        ExitRun(99);
      },
      ExitedWithCode(99),
      std::string("^! ") + kStampRegex + " TOLV  Runtime Error #99 at 0000:0000\n$");
  EXPECT_EQ("\r\n! <ts> TOLV Runtime Error #99 at 0000:0000\r\n", Log());
}

TEST_F(LogTest, RunTimeErrorLogsItsFaultAndAddress) {
  // The address differs between builds, so only its shape is matched here; the log is then checked
  // for an address other than zero.
  EXPECT_EXIT(
      {
        LinkExitStep(LogExitStep);
        OpenLog(log_path);
        RunTimeError(kFaultDiskRead);
      },
      ExitedWithCode(100), "Runtime Error #100 at [0-9A-F]{4}:[0-9A-F]{4}\n$");
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("! <ts> TOLV Runtime Error #100 at ")) << log;
  EXPECT_EQ(std::string::npos, log.find("0000:0000")) << "a fault has an address";
}

TEST_F(LogTest, ExitStepIsQuietForCodeZeroAndAClosedLog) {
  OpenLog(log_path);
  // Called directly, the step returns instead of ending the run. Code 0 must write nothing even
  // with the log open, and code 99 nothing once it is closed.
  LogExitStep(0);
  EXPECT_TRUE(::Run.LogOpen);
  CloseLog();
  LogExitStep(99);
  EXPECT_EQ("\r\n", Log());
  // The high word is printed before the colon and the low word after it, in upper-case hex.
  EXPECT_EQ("Runtime Error #101 at 1234:ABCD", RuntimeErrorText(101, 0x1234abcd));
}

uint16_t FailingWrite(int, const void*, std::size_t, std::size_t* written) {
  *written = 0;
  return kDosWriteFault;
}
const DosWriteSeam kFailingSeam = {FailingWrite};

// The failing seam goes in after OpenLog, because opening already writes the empty line and would
// fail by itself.
TEST_F(LogTest, AFailedLogWriteIsARunTimeFaultShownOnTheConsole) {
  EXPECT_EXIT(
      {
        LinkExitStep(LogExitStep);
        OpenLog(log_path);
        DosSetWriteSeam(&kFailingSeam);
        LogLine(':', "lost");
      },
      ExitedWithCode(101), " TOLV  Runtime Error #101 at ");
}

TEST_F(LogTest, CopyFileCases) {
  struct Case {
    const char* why;
    bool source_exists;
    std::string source_data;
  } cases[] = {
      {"empty source", true, ""},
      {"short source", true, "abc\r\n"},
      {"several blocks", true, std::string(10000, 'x') + "end"},
  };
  // The old destination is longer than the first two sources, so bytes left over from it would
  // show. The third source has 10003 bytes, so its tail "end" must survive the last, partly filled
  // block.
  for (const Case& c : cases) {
    WriteHostFile(dir.path + "SRC.DAT", c.source_data);
    WriteHostFile(dir.path + "DST.DAT", "old contents, longer than some sources");
    CopyFile(dir.path + "SRC.DAT", dir.path + "DST.DAT");
    EXPECT_EQ(c.source_data, ReadHostFile(dir.path + "DST.DAT")) << c.why;
  }
  // SRC.DAT still holds the third case. Creating the destination first would empty the source when
  // both are one file.
  CopyFile(dir.path + "SRC.DAT", dir.path + "SRC.DAT");
  EXPECT_EQ(cases[2].source_data, ReadHostFile(dir.path + "SRC.DAT")) << "onto itself";
}

TEST_F(LogTest, CopyFileOfAMissingSourceIsOnlyLogged) {
  OpenLog(log_path);
  WriteHostFile(dir.path + "DST.DAT", "kept");
  std::string source = dir.path + "MISSING.DAT";
  CopyFile(source, dir.path + "DST.DAT");
  // The old contents survive, so the destination must not be truncated before the source has been
  // opened.
  EXPECT_EQ("kept", ReadHostFile(dir.path + "DST.DAT"));
  EXPECT_EQ("\r\n! <ts> TOLV Error TOL #1/2 File: " + source + "\r\n", Log());
}

// Reports success but only half the bytes, 50 of 100, which is how DOS signals a full disk.
// CopyFile has to compare the counts to notice.
uint16_t HalfWrite(int, const void*, std::size_t n, std::size_t* written) {
  *written = n / 2;
  return kDosOk;
}
const DosWriteSeam kHalfSeam = {HalfWrite};

TEST_F(LogTest, CopyFileShortWriteEndsTheRun) {
  WriteHostFile(dir.path + "SRC.DAT", std::string(100, 's'));
  std::string dest = dir.path + "DST.DAT";
  EXPECT_EXIT(
      {
        DosSetWriteSeam(&kHalfSeam);
        CopyFile(dir.path + "SRC.DAT", dest);
      },
      ExitedWithCode(1), Console("\nError TOL #4/39  File: " + dest + "\n  " + dest + ": disk full\n"));
  // A write that returns an error keeps its own code, 29, where the short write above became 39.
  EXPECT_EXIT(
      {
        DosSetWriteSeam(&kFailingSeam);
        CopyFile(dir.path + "SRC.DAT", dest);
      },
      ExitedWithCode(1), Console("\nError TOL #4/29  File: " + dest + "\n  " + dest + ": write fault\n"));
}

TEST_F(LogTest, CopyFileToAnUncreatableDestinationEndsTheRun) {
  WriteHostFile(dir.path + "SRC.DAT", "x");
  std::string dest = dir.path + "NO/DIR/DST.DAT";
  EXPECT_EXIT(CopyFile(dir.path + "SRC.DAT", dest), ExitedWithCode(1),
              Console("\nError TOL #2/3  File: " + dest + "\n  " + dest + ": path not found\n"));
}

std::vector<int> steps_run;
// The recorded number holds both the exit code and the step: 72 is StepB run with code 7.
void StepA(int code) { steps_run.push_back(code * 10 + 1); }
void StepB(int code) { steps_run.push_back(code * 10 + 2); }

TEST(ExitChain, StepsRunNewestFirstOnce) {
  RunExitChainForTest(0);
  steps_run.clear();
  LinkExitStep(StepA);
  LinkExitStep(StepB);
  LinkExitStep(StepA);  // linked already: stays where it is, runs once
  // B was linked after A and runs first, giving 72 and then 71. The run with code 8 finds the
  // chain empty; otherwise 82 or 81 would follow.
  RunExitChainForTest(7);
  RunExitChainForTest(8);
  EXPECT_EQ((std::vector<int>{72, 71}), steps_run);
}

void PrintStep(int code) { ConsoleLine("step " + std::to_string(code)); }

TEST(ExitChain, ExitRunRunsTheChainAndEnds) {
  // The child inherits any steps linked by earlier tests, so it empties the chain before linking
  // its own. The step receives the same code that the process exits with.
  EXPECT_EXIT(
      {
        RunExitChainForTest(0);
        LinkExitStep(PrintStep);
        ExitRun(42);
      },
      ExitedWithCode(42), Matcher<const std::string&>("step 42\n"));
}

}  // namespace
