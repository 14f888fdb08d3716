// Uploads through the real program: a reply packet built by the test is
// sent by the caller's lrzsz sz (remote) or found in LOCALREP (local),
// expanded and posted; the caller's posted count grows.
#include <gtest/gtest.h>

#include <string>

#include "core/opus_files.h"
#include "tests/e2e/transfer_call.h"
#include "tools/rep_writer.h"

namespace {

using namespace transfer_call;

struct UploadTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;

  void Install(bool remote) {
    options = TransferOptions(remote);
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1, 3});
    WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
  }
  // SAMPLE.REP: a zip holding SAMPLE.MSG, made in out_dir.
  void MakeRep(const std::string& out_dir, const std::vector<RepReply>& replies) {
    WriteRepFile(out_dir + "SAMPLE.MSG", RepFileBytes("SAMPLE", replies));
    Child zip;
    ASSERT_TRUE(zip.Start({.argv = {"zip", "-j", "-q", out_dir + "SAMPLE.REP", out_dir + "SAMPLE.MSG"}}));
    ASSERT_TRUE(zip.Wait(20000));
    ASSERT_EQ(0, zip.code());
  }
  uint32_t Posted() {
    std::string rec = ReadCallerRecord(install);
    return rec.size() >= kUserMessagesPosted + 4
               ? GetU32(reinterpret_cast<const uint8_t*>(rec.data()) + kUserMessagesPosted)
               : 0;
  }
  std::string GeneralFile(int n) {
    return ReadHostFile(SampleHostPath(dir.path, kGeneralDir) + std::to_string(n) + ".MSG");
  }
};

std::vector<RepReply> TwoReplies() {
  RepReply a;
  a.to = "MARY MAJOR";
  a.subject = "Re: First";
  a.conference = 1;
  a.text = RepText({"Thanks for the first one.", "Bye."});
  RepReply b = a;
  b.subject = "Another";
  b.text = RepText({"A second reply."});
  return {a, b};
}

TEST_F(UploadTest, RemoteCallerSendsRepliesByZmodem) {
  Install(true);
  const std::string caller = dir.path + "caller/";
  MakeRep(caller, TwoReplies());
  const uint32_t posted_before = Posted();
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "U\r");
  EXPECT_SCREEN(run, kLine, "Tolvarn is waiting your packet.  Prepare to Upload!");
  EXPECT_SCREEN(run, kLine, "Protocol: ZMODEM");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your UpLoad now...");
  int sz = RunOnLine(run, {"sz", "-b", "SAMPLE.REP"}, caller, dir.path + "sz.err");
  ASSERT_EQ(0, sz) << ReadHostFile(dir.path + "sz.err") << run.Screen(kConsole);
  EXPECT_SCREEN(run, kLine, "Press Enter to Continue");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kLine);

  EXPECT_NE(std::string::npos, GeneralFile(2).find("Thanks for the first one.")) << run.Screen(kLine);
  EXPECT_NE(std::string::npos, GeneralFile(3).find("A second reply."));
  EXPECT_EQ(posted_before + 2, Posted());
  EXPECT_NE(std::string::npos, ReadHostFile(install.log_file).find("Received .REP "))
      << ReadHostFile(install.log_file);
}

TEST_F(UploadTest, LocalCallerUploadsFromLocalRep) {
  Install(false);
  MakeRep(SampleHostPath(dir.path, "C:\\LOCALREP\\"), TwoReplies());
  const uint32_t posted_before = Posted();
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Local Mode. Copying file SAMPLE.REP from C:\\LOCALREP");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  EXPECT_NE(std::string::npos, GeneralFile(2).find("Thanks for the first one.")) << run.Screen(kConsole);
  EXPECT_NE(std::string::npos, GeneralFile(3).find("A second reply."));
  EXPECT_EQ(posted_before + 2, Posted());
}

}  // namespace
