// The door asked before it runs: --help, --version, an unknown option and
// --check on the sample installation and on a broken one.  None of them
// may start a call (no log, no caller's record touched).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/settings.h"
#include "tests/e2e/e2e_util.h"

namespace {

// Runs the door with options that answer and exit, and checks the exit code and the console text
// and, on the sound installation, that no log was opened. Install sets up the sample BBS with the
// transfer scripts beside the door, RunDoor starts it and collects the screen, and the tests
// search that text. One test spoils the configuration on purpose and expects a row for each fault.
struct CheckTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;

  void Install(const E2eOptions& options) {
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    // The transfer scripts beside the door, as the build leaves them.
    std::string built = TOLVARN_E2E_PROGRAM;
    // Keeps the path up to its last slash, as /b/tolvarn gives /b/. With no slash, npos + 1 wraps
    // to 0 and the whole name goes, leaving the scripts to be found in the current directory.
    built.erase(built.rfind('/') + 1);
    for (const char* script : {"zsend", "zrecv"}) {
      std::filesystem::copy_file(built + script, install.door_dir + script);
    }
  }
  // Runs the door with args after the configuration; its console text.
  int RunDoor(const std::vector<std::string>& args, std::string* screen) {
    DoorRun run;
    // EXPECT, since a gtest ASSERT returns no value and cannot be used in a function returning
    // int.
    EXPECT_TRUE(run.Start(install, args));
    int code = run.WaitExit(20000);
    *screen = run.Screen(E2eSide::kConsole);
    return code;
  }
};

// The mark counts at the start of a line: after a newline, or at position 0 for the first row.
// rfind with position 0 tests just the start.
bool HasProblemRow(const std::string& screen) {
  return screen.find("\n! ") != std::string::npos || screen.rfind("! ", 0) == 0;
}

TEST_F(CheckTest, InformationOptionsAnswerWithoutACall) {
  Install(DefaultE2eOptions());
  const std::string record = ReadCallerRecord(install);
  struct Case {
    const char* option;
    int exit_code;
    const char* text;
  } cases[] = {
      {"--help", 0, "Usage: tolvarn"},
      {"--version", 0, "Tolvarn 1.7"},
      {"--frobnicate", 1, "unknown option --frobnicate"},
      // A node word that would wrap or read as none never starts a call
      // (as another node's caller, or as the sysop's local one).
      {"-T300", 1, "-T300: the node number after -T must be a decimal number from 0 to 255"},
      {"-Tx", 1, "-Tx: the node number"},
      {"-h", 1, "Usage: tolvarn"},
      {"-?", 1, "unknown option -?"},
      {"-x", 1, "unknown option -x"},
  };
  for (const Case& c : cases) {
    std::string screen;
    EXPECT_EQ(c.exit_code, RunDoor({c.option}, &screen)) << c.option;
    EXPECT_NE(std::string::npos, screen.find(c.text)) << c.option << "\n" << screen;
    EXPECT_EQ(std::string::npos, screen.find("Welcome")) << c.option;
  }
  EXPECT_FALSE(HostFileExists(install.log_file));
  EXPECT_EQ(record, ReadCallerRecord(install));
}

TEST_F(CheckTest, SampleInstallationIsAllFound) {
  Install(DefaultE2eOptions());
  std::string screen;
  EXPECT_EQ(0, RunDoor({"--check"}, &screen)) << screen;
  EXPECT_FALSE(HasProblemRow(screen)) << screen;
  for (const char* row : {"PRM", "SYSMSG.DAT", "TEMPDIR", "LOGFILE", "TOLVARN.DAT", "PACKER 1 pack",
                          "PROTOCOL 2 up", "TOLVARN_DRIVE_C"}) {
    EXPECT_NE(std::string::npos, screen.find(row)) << row << "\n" << screen;
  }
  EXPECT_NE(std::string::npos, screen.find(dir.path + "OPUS/SYSMSG.DAT")) << screen;
  EXPECT_NE(std::string::npos, screen.find("A call can run")) << screen;
  EXPECT_FALSE(HostFileExists(install.log_file)) << "the check opened the log";
}

TEST_F(CheckTest, BrokenInstallationNamesEachFault) {
  E2eOptions options = DefaultE2eOptions();
  options.config_lines =
      "LOGFILE Q:\\LOGS\\TOLVARN.LOG\n"
      "PROTOCOL TEXT Kermit\n"
      "PROTOCOL DOWNLOAD no-such-kermit -s\n"
      "PROTOCOL UPLOAD no-such-kermit -r\n"
      "MAXMSG 300\n";
  Install(options);
  std::string screen;
  EXPECT_EQ(1, RunDoor({"--check"}, &screen)) << screen;
  // The misspelt keyword is the fifth line after the harness's own.
  const std::string base = BaseE2eConfig(false);
  const std::string misspelt = "? line " + std::to_string(std::count(base.begin(), base.end(), '\n') + 5);
  struct Row {
    std::string start;
    const char* what;
  } rows[] = {
      {"! LOGFILE", "drive Q: is not mapped"},
      {"! Q:", "TOLVARN_DRIVE_Q"},
      {"! PROTOCOL 3 down", "program not found"},
      {misspelt, "MAXMSG"},
  };
  for (const Row& r : rows) {
    std::size_t at = screen.find(r.start);
    ASSERT_NE(std::string::npos, at) << r.start << "\n" << screen;
    std::string line = screen.substr(at, screen.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(r.what)) << line;
  }
}

// A sysop runs the door from the installed files: the man page and the
// README name every keyword the configuration reader knows.
TEST(SysopDocuments, NameEveryConfigurationKeyword) {
  std::string src = __FILE__;  // <source>/tests/e2e/check_test.cc
  src.erase(src.rfind("/tests/"));
  const std::string man = ReadHostFile(src + "/doc/tolvarn.1");
  const std::string readme = ReadHostFile(src + "/README.md");
  ASSERT_FALSE(man.empty());
  for (const std::string& k : ConfigurationKeywords()) {
    EXPECT_NE(std::string::npos, man.find(k)) << k << " is not in doc/tolvarn.1";
    EXPECT_NE(std::string::npos, readme.find(k)) << k << " is not in README.md";
  }
  for (const char* file : {"TOLVARN.RPH", "TOLVARN.DAT", "TOLVARN_DATA", "UTI #4", "DOO #1"}) {
    EXPECT_NE(std::string::npos, man.find(file)) << file;
  }
}

// The shipped transfer scripts run lrzsz: without sz and rz along PATH
// every transfer fails, and the check says so on the row of each script.
TEST_F(CheckTest, WhatTheShippedScriptsRunIsLookedFor) {
  Install(DefaultE2eOptions());
  const std::string bin = dir.path + "bin/";
  std::filesystem::create_directories(bin);
  for (const char* tool : {"zip", "unzip"}) {
    std::filesystem::create_symlink("/usr/bin/" + std::string(tool), bin + tool);
  }
  install.env = {"PATH=" + bin};
  std::string screen;
  EXPECT_EQ(1, RunDoor({"--check"}, &screen)) << screen;
  for (const char* row : {"! PROTOCOL 1 down  sz", "! PROTOCOL 1 up    rz"}) {
    std::size_t at = screen.find(row);
    ASSERT_NE(std::string::npos, at) << row << "\n" << screen;
    std::string line = screen.substr(at, screen.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find("program not found")) << line;
    EXPECT_NE(std::string::npos, line.find("needed by " + install.door_dir + "z")) << line;
  }
  {
    // A call on that PATH: the download fails, and the console says why.
    E2eOptions remote = DefaultE2eOptions();
    remote.remote = true;
    remote.caller.baud = 38400;
    std::string error;
    ScopedTempDir other;
    E2eInstall call;
    ASSERT_TRUE(InstallSampleBbs(other.path, remote, &call, &error)) << error;
    for (const char* script : {"zsend", "zrecv"}) {
      std::filesystem::copy_file(install.door_dir + script, call.door_dir + script);
    }
    WriteDoorRecord(call, remote.caller.user_key, E2eDoorRecord{.areas = {1}});
    SampleMessage m;
    m.from = "Mary Major";
    WriteSampleMessage(other.path, "C:\\OPUS\\MSG\\LOCAL\\", 1, m);
    call.env = {"PATH=" + bin};
    DoorRun run;
    ASSERT_TRUE(run.Start(call));
    ASSERT_TRUE(run.Expect(E2eSide::kLine, "Select:")) << run.Screen(E2eSide::kLine);
    run.Type(E2eSide::kLine, "D\r");
    ASSERT_TRUE(run.Expect(E2eSide::kLine, "Enter or Select:")) << run.Screen(E2eSide::kLine);
    run.Type(E2eSide::kLine, "\r");
    EXPECT_TRUE(run.Expect(E2eSide::kConsole, "zsend: sz not found")) << run.Screen(E2eSide::kConsole);
  }

  // With them, the rows are found.
  install.env = {};
  EXPECT_EQ(0, RunDoor({"--check"}, &screen)) << screen;
  EXPECT_NE(std::string::npos, screen.find("  PROTOCOL 1 down  sz ")) << screen;
}

}  // namespace
