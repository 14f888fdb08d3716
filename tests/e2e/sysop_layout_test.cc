// Layouts and settings sysops use, with the real program: the door kept
// inside the BBS's tree with its work directory beside it, a caller who
// chose no compressor, and an installed door (read-only program
// directory, TOLVARN_DATA) that must keep a packet a limit stopped.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/transfer_call.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_call;

RepReply Reply(const std::string& subject, const std::string& text = "Posted.") {
  RepReply r;
  r.to = "MARY MAJOR";
  r.subject = subject;
  r.conference = 1;
  r.text = RepText({text});
  return r;
}

struct SysopLayoutTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options = DefaultE2eOptions();

  void Install(const std::string& extra) {
    options.config_lines = extra;
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    WriteKnownCaller(install, options.caller, {1});
    WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
    // The transfer scripts beside the door, as the build leaves them.
    std::string built = TOLVARN_E2E_PROGRAM;
    built.erase(built.rfind('/') + 1);
    for (const char* script : {"zsend", "zrecv"}) {
      fs::copy_file(built + script, install.door_dir + script);
    }
  }
  // Moves the door's own directory (program, help, TOLVARN.CFG and .DAT)
  // to the host directory dest.
  void MoveDoorTo(const std::string& dest) {
    fs::create_directories(dest);
    for (const auto& e : fs::directory_iterator(install.door_dir)) {
      fs::rename(e.path(), dest + e.path().filename().string());
    }
    fs::remove(install.door_dir);
    install.door_dir = dest;
    install.program = dest + "tolvarn";
    install.config = dest + "TOLVARN.CFG";
  }
  // A REP of these replies in LOCALREP.
  void StageRep(const std::vector<RepReply>& replies) {
    const std::string stage = dir.path + "stage/";
    fs::create_directories(stage);
    WriteRepFile(stage + "SAMPLE.MSG", RepFileBytes("SAMPLE", replies));
    Child zip;
    ASSERT_TRUE(zip.Start({.argv = {"zip", "-q", "-0", SampleHostPath(dir.path, "C:\\LOCALREP\\") +
                                                          "SAMPLE.REP", "SAMPLE.MSG"},
                           .dir = stage}));
    ASSERT_TRUE(zip.Wait(60000));
    ASSERT_EQ(0, zip.code());
    fs::remove_all(stage);
  }
  std::string Log() { return ReadHostFile(install.log_file); }
};

// The usual DOS kit: the door in C:\OPUS\TOLVARN\, TEMPDIR under the BBS's
// system directory or beside the door.  Whole calls run: a download moves
// the pointer, an upload posts, and the work directory is the door's.
TEST_F(SysopLayoutTest, TheDoorInsideTheBbssTreeRunsWholeCalls) {
  for (const char* tempdir : {"C:\\OPUS\\WORK##", "C:\\OPUS\\TOLVARN\\WORK"}) {
    SCOPED_TRACE(tempdir);
    fs::remove_all(dir.path);
    fs::create_directories(dir.path);
    install = E2eInstall{};
    ASSERT_NO_FATAL_FAILURE(Install(std::string("TEMPDIR ") + tempdir + "\n"));
    ASSERT_NO_FATAL_FAILURE(MoveDoorTo(SampleHostPath(dir.path, "C:\\OPUS\\TOLVARN\\")));
    ASSERT_NO_FATAL_FAILURE(StageRep({Reply("From the kit")}));

    DoorRun check;
    ASSERT_TRUE(check.Start(install, {"--check"}));
    EXPECT_EQ(0, check.WaitExit(20000)) << check.Screen(kConsole);

    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(kConsole, "D\r");
    EXPECT_SCREEN(run, kConsole, "Enter or Select:");
    run.Type(kConsole, "\r");
    EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(kConsole, "U\r");
    EXPECT_SCREEN(run, kConsole, "Enter or Select:");
    run.Type(kConsole, "\r");
    EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
    run.Type(kConsole, "\r");
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(kConsole, "Q\r");
    ASSERT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole) << Log();

    EXPECT_EQ(1, CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead);
    bool posted = false;
    for (const auto& [n, file] : StoredFiles(dir.path, kGeneralDir)) {
      posted = posted || file.subject == "From the kit";
    }
    EXPECT_TRUE(posted) << Log();
    std::string work = SampleHostPath(dir.path, tempdir);
    const std::size_t hashes = work.find("##");
    if (hashes != std::string::npos) work.replace(hashes, 2, "ff");
    EXPECT_TRUE(fs::exists(work + "/TOLVARN$.SWP/TOLVARN$.OWN")) << work;
    EXPECT_EQ(std::string::npos, Log().find("UTI #4")) << Log();
  }
}

// A caller who chose compressor 0 ("None") is told a packet needs one; no
// fatal error, nothing marked received, the call goes on.
TEST_F(SysopLayoutTest, NoCompressorChosenIsToldNotFatal) {
  ASSERT_NO_FATAL_FAILURE(Install(""));
  WriteDoorRecord(install, options.caller.user_key, E2eDoorRecord{.areas = {1}, .compressor = 0});
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "A .QWK packet needs a compressor");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole);
  EXPECT_EQ(std::string::npos, run.Screen(kConsole).find("DOW #13")) << run.Screen(kConsole);
  EXPECT_EQ(0, CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead);
  EXPECT_TRUE(LogHasLine(Log(), ".QWK not built, no compressor chosen")) << Log();
}

// An installed door: the program directory read-only, the writable files
// under TOLVARN_DATA.  A packet MAXREPSIZE stopped, with a BADPATH that
// cannot be made, is kept in the data directory's BAD, never beside the
// program (where it could not be written and would be lost).
TEST_F(SysopLayoutTest, AKeptPacketGoesUnderTheDataDirectory) {
  ASSERT_NO_FATAL_FAILURE(Install("MAXREPSIZE 1\nBADPATH C:\\NO\\SUCH\\BAD\n"));
  std::vector<RepReply> replies;
  for (int i = 0; i < 30; ++i) replies.push_back(Reply("Big " + std::to_string(i), std::string(300, 'x')));
  ASSERT_NO_FATAL_FAILURE(StageRep(replies));
  const std::string data = dir.path + "data/";
  fs::create_directories(data);
  for (const char* f : {"TOLVARN.CFG", "TOLVARN.DAT"}) fs::rename(install.door_dir + f, data + f);
  install.config = data + "TOLVARN.CFG";
  install.env = {"TOLVARN_DATA=" + data};
  if (geteuid() == 0) {
    const passwd* user = getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    install.uid = static_cast<int>(user->pw_uid);
    install.gid = static_cast<int>(user->pw_gid);
    ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
    ASSERT_EQ(0, lchown(dir.path.c_str(), user->pw_uid, user->pw_gid));
    for (const auto& e : fs::recursive_directory_iterator(dir.path)) {
      ASSERT_EQ(0, lchown(e.path().c_str(), user->pw_uid, user->pw_gid));
    }
  }
  ASSERT_EQ(0, chmod(install.door_dir.c_str(), 0555));

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole);
  (void)chmod(install.door_dir.c_str(), 0755);
  EXPECT_TRUE(fs::exists(data + "BAD/TOLV0001.REP")) << Log();
  EXPECT_FALSE(fs::exists(install.door_dir + "BAD")) << Log();
  EXPECT_NE(std::string::npos, Log().find("cannot be made, the packet goes to " + data + "BAD")) << Log();
}

// Host paths in TOLVARN.CFG are taken whole however long; a BBSID longer
// than a DOS name is cut as packet names need, and the log says so.
TEST_F(SysopLayoutTest, LongValuesAreTakenWholeOrCutWithAWord) {
  const std::string deep = dir.path + std::string(70, 'd') + "/" + std::string(70, 'e') + "/";
  fs::create_directories(deep);
  ASSERT_NO_FATAL_FAILURE(Install("BBSID SAMPLEBBSX\nTEMPDIR " + deep + "WORK\nLOGFILE " + deep +
                                  "TOLVARN.LOG\n"));
  install.log_file = deep + "TOLVARN.LOG";
  ASSERT_GT(deep.size(), 140u);
  DoorRun check;
  ASSERT_TRUE(check.Start(install, {"--check"}));
  EXPECT_EQ(0, check.WaitExit(20000)) << check.Screen(kConsole);
  EXPECT_NE(std::string::npos, check.Screen(kConsole).find("? line")) << check.Screen(kConsole);

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole);
  EXPECT_TRUE(fs::exists(SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLEBB.QWK"));
  EXPECT_TRUE(fs::exists(deep + "WORK/TOLVARN$.SWP/TOLVARN$.OWN"));
  EXPECT_NE(std::string::npos, Log().find("BBSID SAMPLEBBSX is longer than 8 characters: packets are "
                                          "SAMPLEBB.QWK")) << Log();
}

// A QWK file area whose SYSFILE.DAT directory is longer than the door's 67
// characters is not used (a cut one would lie elsewhere): --check marks
// it, every call logs it, and a call goes on.
TEST_F(SysopLayoutTest, AQwkAreaDirectoryTooLongIsNotCut) {
  const std::string long_dir = "C:\\OPUS\\" + std::string(70, 'F') + "\\";
  options.bbs.file_areas = {{.number = 12, .name = "QWK", .download_dir = long_dir,
                             .upload_dir = long_dir}};
  ASSERT_NO_FATAL_FAILURE(Install("QWKAREA 12\n"));
  DoorRun check;
  ASSERT_TRUE(check.Start(install, {"--check"}));
  EXPECT_EQ(1, check.WaitExit(20000)) << check.Screen(kConsole);
  EXPECT_NE(std::string::npos, check.Screen(kConsole).find("! QWKAREA")) << check.Screen(kConsole);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole);
  EXPECT_TRUE(LogHasLine(Log(), "SYSFILE.DAT file area 12: its download directory is longer than 67 "
                                "characters, no QWK area")) << Log();
}

// SYSMSG.DAT made unreadable while a call runs: the download stops with
// the file named (the path used to be read before the open set it).
TEST_F(SysopLayoutTest, AFatalErrorMidCallNamesItsFile) {
  ASSERT_NO_FATAL_FAILURE(Install(""));
  if (geteuid() == 0) {
    const passwd* user = getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    install.uid = static_cast<int>(user->pw_uid);
    install.gid = static_cast<int>(user->pw_gid);
    ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
    ASSERT_EQ(0, lchown(dir.path.c_str(), user->pw_uid, user->pw_gid));
    for (const auto& e : fs::recursive_directory_iterator(dir.path)) {
      ASSERT_EQ(0, lchown(e.path().c_str(), user->pw_uid, user->pw_gid));
    }
  }
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  const std::string sysmsg = SampleHostPath(dir.path, "C:\\OPUS\\SYSMSG.DAT");
  ASSERT_EQ(0, chmod(sysmsg.c_str(), 0));
  run.Type(kConsole, "D\r");
  EXPECT_EQ(1, run.WaitExit(20000)) << run.Screen(kConsole);
  EXPECT_NE(std::string::npos, run.Screen(kConsole).find("Error DOW #7/5  File: C:\\OPUS\\SYSMSG.DAT"))
      << run.Screen(kConsole);
  EXPECT_NE(std::string::npos, run.Screen(kConsole).find(sysmsg + ": access denied"))
      << run.Screen(kConsole);
}

}  // namespace
