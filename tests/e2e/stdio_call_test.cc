// Remote calls where the caller's line is the door's own standard input and
// output, as BBS packages that run doors under a pty hand it over: the
// screens, a ZMODEM download and a hang-up all go through that one pty,
// and nothing the door starts for itself may reach the caller.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

struct StdioCallTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;

  void Install(uint16_t flags) {
    options = TransferOptions(true);
    options.stdio_line = true;
    options.caller.flags = flags;
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    PrependToPath(TransferScriptDir());
  }
  std::string Log() const { return ReadHostFile(install.log_file); }
};

// The compressor is made to talk (zip without -q): what it says belongs on
// the door's stderr, never on the caller's screen.
void MakeCompressorTalk(const E2eInstall& install) {
  std::string config = ReadHostFile(install.config);
  const std::string quiet = "PACKER COMPRESS zip -j -q\n";
  std::size_t at = config.find(quiet);
  ASSERT_NE(std::string::npos, at);
  config.replace(at, quiet.size(), "PACKER COMPRESS zip -j\n");
  WriteHostFile(install.config, config);
}

TEST_F(StdioCallTest, CallerDownloadsThePacketOverTheDoorsOwnTerminal) {
  ASSERT_NO_FATAL_FAILURE(Install(0x200));  // a plain-text terminal
  ASSERT_NO_FATAL_FAILURE(MakeCompressorTalk(install));
  WriteKnownCaller(install, options.caller, {1, 3});
  WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
  WriteSampleMessage(dir.path, kGeneralDir, 2, Message("Second", "Two.\r"));
  WriteSampleMessage(dir.path, kNewsDir, 2, Message("News", "Extra!\r"));
  const std::string caller = dir.path + "caller/";
  std::filesystem::create_directories(caller);

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Tolvarn Main Menu:");
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "D\r");
  EXPECT_SCREEN(run, kLine, "Ready to Download!");
  EXPECT_SCREEN(run, kLine, "Protocol: ZMODEM");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your download now ...");
  int rz = ReceiveOnLine(run, caller, dir.path + "rz.err");
  ASSERT_EQ(0, rz) << ReadHostFile(dir.path + "rz.err") << run.Screen(kConsole);
  // What the door sends right after the transfer may be taken in by the
  // ending rz; the next menu is on the line in any case.
  EXPECT_SCREEN(run, kLine, "Select:");
  ASSERT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);
  EXPECT_TRUE(run.LineInDefaultModes()) << "the terminal is handed back as it came";

  const std::string& line = run.Raw(kLine);
  EXPECT_EQ(std::string::npos, line.find('\x1b')) << "no ANSI on a plain line";
  EXPECT_NE(std::string::npos, line.find("U)/L Replies"));
  EXPECT_EQ(std::string::npos, line.find("adding:")) << "the compressor talked to the caller";
  EXPECT_NE(std::string::npos, run.Raw(kConsole).find("adding: MESSAGES.DAT"))
      << "the compressor's output goes to stderr:\n" << run.Raw(kConsole);

  auto files = Unzip(caller + "SAMPLE.QWK", dir.path + "unzipped/");
  for (const char* name : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID"}) {
    EXPECT_TRUE(files.count(name)) << name << " missing from the packet";
  }
  EXPECT_EQ(2, CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead);
  EXPECT_EQ(2, CallerPointer(install, kNewsDir, options.caller.user_key).LastRead);
  const std::string log = Log();
  EXPECT_TRUE(LogHasLine(log, "Begin v1.7  Baud=38400 Port=0 User=John Doe")) << log;
  EXPECT_TRUE(LogHasLine(log, "End (0)")) << log;
}

TEST_F(StdioCallTest, ClosingTheCallersSideLosesCarrier) {
  ASSERT_NO_FATAL_FAILURE(Install(0x20));
  const std::string record_before = ReadCallerRecord(install);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Press Enter to Continue");
  EXPECT_NE(std::string::npos, run.Raw(kLine).find("\x1b[")) << "an ANSI caller gets ANSI";
  run.HangUp();
  EXPECT_EQ(1, run.WaitExit()) << run.Screen(kConsole);
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("  Carrier Lost")) << log;
  EXPECT_EQ(std::string::npos, log.find("End (0)")) << log;
  EXPECT_EQ(record_before, ReadCallerRecord(install));
}

}  // namespace
