// The door as a sysop installs it: "cmake --install" into a prefix gives
// the program in bin/, its shared files in share/tolvarn/ and a man page;
// the installed program, run as an ordinary BBS user who cannot write the
// prefix, completes a local call with a download, its writable files in
// the directory named by TOLVARN_DATA.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/transfer_call.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_call;

// Gives a tree to the user the door runs as.
void GiveTo(const std::string& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(0, lchown(root.c_str(), uid, gid)) << root;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(0, lchown(e.path().c_str(), uid, gid)) << e.path();
  }
}

TEST(InstallTest, InstalledDoorCompletesALocalCallAsAnOrdinaryUser) {
  ScopedTempDir dir;
  ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
  const std::string prefix = dir.path + "prefix/";
  Child cmake;
  ASSERT_TRUE(cmake.Start({.argv = {"cmake", "--install", TOLVARN_BUILD_DIR, "--prefix", prefix},
                           .stderr_path = dir.path + "install.err"}));
  ASSERT_TRUE(cmake.Wait(120000));
  ASSERT_EQ(0, cmake.code()) << ReadHostFile(dir.path + "install.err");
  for (const char* file : {"bin/tolvarn", "share/tolvarn/MAIN.OEC", "share/tolvarn/zsend",
                           "share/tolvarn/zrecv", "share/tolvarn/TOLVARN.CFG",
                           "share/man/man1/tolvarn.1"}) {
    EXPECT_TRUE(fs::exists(prefix + file)) << file;
  }

  E2eOptions options = DefaultE2eOptions();
  E2eInstall install;
  std::string error;
  const std::string bbs = dir.path + "bbs/";
  ASSERT_TRUE(InstallSampleBbs(bbs, options, &install, &error)) << error;
  const std::string data = dir.path + "data/";
  fs::create_directories(data);
  install.program = prefix + "bin/tolvarn";
  install.door_dir = data;
  install.config = data + "TOLVARN.CFG";
  install.config_arg = false;  // found through TOLVARN_DATA
  install.env = {"TOLVARN_DATA=" + data};
  WriteHostFile(install.config, BaseE2eConfig(false));
  WriteDoorRecord(install, options.caller.user_key, E2eDoorRecord{.areas = {1}});
  WriteSampleMessage(bbs, kGeneralDir, 1, Message("First", "One.\r"));
  WriteSampleMessage(bbs, kGeneralDir, 2, Message("Second", "Two.\r"));

  if (geteuid() == 0) {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) GTEST_SKIP() << "no user \"nobody\" to run the door as";
    install.uid = static_cast<int>(user->pw_uid);
    install.gid = static_cast<int>(user->pw_gid);
    GiveTo(bbs, user->pw_uid, user->pw_gid);
    GiveTo(data, user->pw_uid, user->pw_gid);
  }  // otherwise the tests run as an ordinary user already

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Tolvarn Main Menu:");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "Ready to copy SAMPLE.QWK to C:\\LOCALQWK");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole);

  EXPECT_GT(ReadHostFile(SampleHostPath(bbs, "C:\\LOCALQWK\\") + "SAMPLE.QWK").size(), 0u);
  EXPECT_EQ(2, CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead);
  struct stat st {};
  ASSERT_EQ(0, stat((data + "TOLVARN.DAT").c_str(), &st));
  if (install.uid >= 0) {
    EXPECT_EQ(static_cast<uid_t>(install.uid), st.st_uid) << "written as the BBS user";
  }
  // Nothing was written beside the installed program.
  std::size_t beside = 0;
  for (const auto& e : fs::directory_iterator(prefix + "bin")) beside += e.path().filename() != "tolvarn";
  EXPECT_EQ(0u, beside);
  EXPECT_TRUE(LogHasLine(ReadHostFile(install.log_file), "End (0)")) << ReadHostFile(install.log_file);
}

}  // namespace
