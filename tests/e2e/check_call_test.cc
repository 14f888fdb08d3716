// "tolvarn --check" and a call side by side on the same setup: where the
// check shows a "!" row the call stops at start-up with that row's reason
// on the console and in the log, and where it shows none the call reaches
// the main menu.  Run as an ordinary user (nobody, when the tests run as
// root), so that permissions mean what they mean to a BBS user.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/transfer_call.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_call;

void GiveTo(const std::string& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(0, lchown(root.c_str(), uid, gid)) << root;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(0, lchown(e.path().c_str(), uid, gid)) << e.path();
  }
}

struct CheckCallTest : ::testing::Test {
  E2eInstall install;

  // Installs the sample under root and hands it to the user the door runs as.
  void Install(const std::string& root, const E2eOptions& options) {
    std::string error;
    ASSERT_EQ(0, chmod(root.c_str(), 0755));
    ASSERT_TRUE(InstallSampleBbs(root + "bbs/", options, &install, &error)) << error;
    // The transfer scripts beside the door, as the build leaves them.
    std::string built = TOLVARN_E2E_PROGRAM;
    built.erase(built.rfind('/') + 1);
    for (const char* script : {"zsend", "zrecv"}) {
      fs::copy_file(built + script, install.door_dir + script);
    }
    if (geteuid() == 0) {
      const passwd* user = getpwnam("nobody");
      ASSERT_NE(nullptr, user);
      install.uid = static_cast<int>(user->pw_uid);
      install.gid = static_cast<int>(user->pw_gid);
      GiveTo(install.root, user->pw_uid, user->pw_gid);
    }
  }
  std::string Host(const char* dos) { return SampleHostPath(install.root, dos); }
};

// The row of the check's output that starts with "! " + setting, or "".
std::string ProblemRow(const std::string& screen, const std::string& setting) {
  std::size_t at = screen.find("! " + setting);
  if (at == std::string::npos) return std::string();
  return screen.substr(at, screen.find('\n', at) - at);
}

bool HasProblemRow(const std::string& screen) {
  return screen.find("\n! ") != std::string::npos || screen.rfind("! ", 0) == 0;
}

TEST_F(CheckCallTest, TheCheckMarksExactlyWhereTheCallStops) {
  struct Case {
    const char* name;
    bool remote;
    std::string config;                                    // extra lines
    std::function<void(CheckCallTest*)> setup;             // after install
    std::vector<std::string> args;                         // for both runs
    const char* row;     // the check's "!" row, "" when a call can run
    const char* state;   // what the row says
    const char* stop;    // what the call ends with
    const char* reason;  // on the console and in the log
  } cases[] = {
      {"TEMPDIR is the BBS's system directory", false, "TEMPDIR C:\\OPUS\n", nullptr, {},
       "TEMPDIR", "is the BBS's system directory", "Error UTI #4  File: C:\\OPUS",
       "TEMPDIR C:\\OPUS is the BBS's system directory C:\\OPUS\\"},
      {"TEMPDIR holds a message area", false, "TEMPDIR C:\\OPUS\\MSG\n", nullptr, {}, "TEMPDIR",
       "holds message area 1", "Error UTI #4  File: C:\\OPUS\\MSG", "TEMPDIR C:\\OPUS\\MSG holds message area 1 directory"},
      {"TEMPDIR holds the sysop's files", false, "TEMPDIR C:\\JUNK\n",
       [](CheckCallTest* t) {
         WriteHostFile(t->install.root + "JUNK/NOTES.TXT", "the sysop's");
         if (t->install.uid >= 0) {
           GiveTo(t->install.root + "JUNK", static_cast<uid_t>(t->install.uid),
                  static_cast<gid_t>(t->install.gid));
         }
       },
       {}, "TEMPDIR", "holds files that are not the door's", "Error UTI #4  File: C:\\JUNK",
       "TEMPDIR C:\\JUNK holds files that are not the door's"},
      {"TEMPDIR under the BBS's system directory", false, "TEMPDIR C:\\OPUS\\WORK##\n", nullptr,
       {}, "", "", "", ""},
      {"SYSMSG.DAT unreadable", false, "",
       [](CheckCallTest* t) { ASSERT_EQ(0, chmod(t->Host("C:\\OPUS\\SYSMSG.DAT").c_str(), 0)); },
       {}, "SYSMSG.DAT", "access denied", "Error DOO #4/5  File: C:\\OPUS\\SYSMSG.DAT", "SYSMSG.DAT: access denied"},
      {"SYSMSG.DAT and the .PRM read-only", false, "",
       [](CheckCallTest* t) {
         for (const char* f : {"C:\\OPUS\\SYSMSG.DAT", "C:\\OPUS\\OPUS.PRM", "C:\\OPUS\\SYSFILE.DAT"}) {
           ASSERT_EQ(0, chmod(t->Host(f).c_str(), 0444)) << f;
         }
       },
       {}, "", "", "", ""},
      {"no LASTUSxx.DAT for the node asked for", false, "", nullptr, {"-T5"}, "caller record",
       "file not found", "Error UTI #1/2  File: C:\\OPUS\\LASTUS05.DAT", "LASTUS05.DAT: file not found"},
      {"the caller's record read-only", false, "",
       [](CheckCallTest* t) { ASSERT_EQ(0, chmod(t->install.caller_file.c_str(), 0444)); }, {},
       "LOCALUSER", "access denied", "Error UTI #1/5  File: C:\\OPUS\\LOCALUSR.DAT", "LOCALUSR.DAT: access denied"},
      {"the log's directory is missing", false, "LOGFILE C:\\NO\\SUCH\\TOLVARN.LOG\n", nullptr, {},
       "LOGFILE", "missing, cannot be made", "Error UTI #3/3  File: C:\\NO\\SUCH\\TOLVARN.LOG", "missing, cannot be made"},
      {"a DOS path longer than 79 characters", false,
       "TEMPDIR C:\\" + std::string(80, 'W') + "\n", nullptr, {}, "line",
       "longer than 79 characters", "Error DOO #1/13  File: ",
       "TEMPDIR C:\\WWWWWWWWWW"},
      {"a remote caller's port has no line", true, "",
       [](CheckCallTest* t) {
         SampleCaller caller = TransferOptions(true).caller;
         caller.port = 40;  // TOLVARN_PORT40 unset, /dev/ttyS40 missing
         WriteHostFile(t->install.caller_file, CallerBytes(caller));
       },
       {}, "line", "/dev/ttyS40 (TOLVARN_PORT40 not set): file not found",
       "Fossil not activated, Driver not found!!!",
       "/dev/ttyS40 (TOLVARN_PORT40 not set): file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    install = E2eInstall{};
    E2eOptions options = TransferOptions(c.remote);
    options.config_lines = c.config;
    ASSERT_NO_FATAL_FAILURE(Install(dir.path, options));
    WriteKnownCaller(install, options.caller, {1});
    WriteSampleMessage(install.root, kGeneralDir, 1, Message("First", "One.\r"));
    if (install.uid >= 0) {
      ASSERT_EQ(0, chown((install.door_dir + "TOLVARN.DAT").c_str(), static_cast<uid_t>(install.uid),
                         static_cast<gid_t>(install.gid)));
    }
    if (c.setup) {
      ASSERT_NO_FATAL_FAILURE(c.setup(this));
    }

    std::vector<std::string> check_args = c.args;
    check_args.push_back("--check");
    DoorRun check;
    ASSERT_TRUE(check.Start(install, check_args));
    const int check_code = check.WaitExit(20000);
    const std::string table = check.Screen(kConsole);

    DoorRun call;
    ASSERT_TRUE(call.Start(install, c.args));
    if (*c.row == '\0') {
      EXPECT_EQ(0, check_code) << table;
      EXPECT_FALSE(HasProblemRow(table)) << table;
      // A whole download: the .PRM for CONTROL.DAT, SYSMSG.DAT for the scan.
      EXPECT_SCREEN(call, kConsole, "Select:");
      call.Type(kConsole, "D\r");
      EXPECT_SCREEN(call, kConsole, "Enter or Select:");
      call.Type(kConsole, "\r");
      EXPECT_SCREEN(call, kConsole, "Updating message pointers...");
      EXPECT_SCREEN(call, kConsole, "Select:");
      call.Type(kConsole, "Q\r");
      EXPECT_EQ(0, call.WaitExit(20000)) << call.Screen(kConsole);
      continue;
    }
    EXPECT_EQ(1, check_code) << table;
    const std::string row = ProblemRow(table, c.row);
    EXPECT_NE(std::string::npos, row.find(c.state)) << "row: " << row << "\n" << table;
    EXPECT_EQ(1, call.WaitExit(20000)) << call.Screen(kConsole);
    const std::string screen = call.Screen(kConsole);
    EXPECT_NE(std::string::npos, screen.find(c.stop)) << screen;
    EXPECT_NE(std::string::npos, screen.find(c.reason)) << screen;
    // The first "!" row is where the call stopped: no other comes first.
    EXPECT_EQ(table.find("\n! "), table.find("\n" + row)) << table;
    if (std::string(c.row) != "LOGFILE") {
      const std::string log = ReadHostFile(install.log_file);
      EXPECT_NE(std::string::npos, log.find(c.reason)) << log;
      EXPECT_NE(std::string::npos, log.find(c.stop)) << log;
    }
  }
}

}  // namespace
