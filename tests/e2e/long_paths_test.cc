// A door and a BBS under host directories far longer than any DOS text:
// whole calls through the real program, local and remote, with the
// program's own directory, the work directory, the help screens and the
// packets all below them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

// Below dir: three directories of 60 characters each.
std::string LongRoot(const std::string& dir) {
  // Each part is 59 letters and a slash, so the three add 180 characters to dir. The parts are
  // appended directly: dir must already end in a slash, and the result does too.
  std::string root = dir;
  for (char c : {'a', 'b', 'c'}) root += std::string(59, c) + "/";
  return root;
}

// Each test gets its own temporary directory, and must call Install before anything else, since
// LastRead and the door runs depend on the install and options it fills.
struct LongPathsTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;

  void Install(bool remote) {
    options = TransferOptions(remote);
    const std::string root = LongRoot(dir.path);
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(root, options, &install, &error)) << error;
    // Keeps the tests honest: the 180 characters of LongRoot alone pass this limit, so a door
    // directory placed elsewhere, on a short path, stops the setup here.
    ASSERT_GT(install.door_dir.size(), 150u);
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1});
    // Messages 1 and 2 are the ones to download, so a finished call must leave the caller's
    // pointer at 2.
    WriteSampleMessage(root, kGeneralDir, 1, Message("First", "One.\r"));
    WriteSampleMessage(root, kGeneralDir, 2, Message("Second", "Two.\r"));
  }
  uint16_t LastRead() {
    return CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead;
  }
};

TEST_F(LongPathsTest, ALocalCallDownloadsUploadsAndShowsHelp) {
  Install(false);
  // The reply packet has to be in place before the door looks for it on "U"; its host directory
  // also lies below the long root.
  const std::string rep_dir = SampleHostPath(install.root, "C:\\LOCALREP\\");
  ASSERT_NO_FATAL_FAILURE(MakeRep(rep_dir, {RepReply{.to = "Mary Major", .subject = "Re: First",
                                                     .conference = 1, .text = RepText({"Agreed."})}}));
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "?\r");  // the help screen, from the door's own directory
  EXPECT_SCREEN(run, kConsole, "Tolvarn Main Menu - Help");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  // The screen names the DOS directory, though the file is read from the far longer host path
  // behind it.
  EXPECT_SCREEN(run, kConsole, "Local Mode. Copying file SAMPLE.REP from C:\\LOCALREP");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  EXPECT_EQ(2, LastRead());
  // Unpacked directly below dir.path, so the test's own unzip target stays short.
  EXPECT_TRUE(Unzip(SampleHostPath(install.root, "C:\\LOCALQWK\\") + "SAMPLE.QWK", dir.path + "unzipped/")
                  .count("MESSAGES.DAT"));
  EXPECT_EQ(1u, PostedCount(install)) << run.Screen(kConsole);
  // Exactly one record: a second one added for the same caller would make the file longer.
  EXPECT_EQ(kDoorRecordSize, ReadHostFile(install.door_dir + "TOLVARN.DAT").size());
}

TEST_F(LongPathsTest, ARemoteCallerReceivesThePacket) {
  Install(true);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "D\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your download now ...");
  // The caller's side of the line, kept outside the long root; only the door works with the long
  // paths.
  const std::string caller = dir.path + "caller/";
  std::filesystem::create_directories(caller);
  ASSERT_EQ(0, ReceiveOnLine(run, caller, dir.path + "rz.err")) << ReadHostFile(dir.path + "rz.err");
  // Checked on the console because the receiving program may swallow what the line shows after the
  // transfer.
  EXPECT_SCREEN(run, kConsole, "SAMPLE.QWK packet successfully transferred");
  EXPECT_SCREEN(run, kConsole, "Select:");
  EXPECT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);
  EXPECT_EQ(2, LastRead());
}

}  // namespace
