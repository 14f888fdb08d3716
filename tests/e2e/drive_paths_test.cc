// Paths of the configuration that name no mapped drive, through the real
// program: nothing lands at the host's root, an unmapped drive stops the
// door with the variable to set, and an empty local directory fails the
// delivery without moving a pointer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

struct DrivePathsTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options = TransferOptions(false);

  // Installs a local call whose TOLVARN.CFG has `from` replaced by `to`.
  void Install(const std::string& from, const std::string& to) {
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    std::string config = ReadHostFile(install.config);
    const std::size_t at = config.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    config.replace(at, from.size(), to);
    WriteHostFile(install.config, config);
    WriteKnownCaller(install, options.caller, {1});
    WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
    WriteSampleMessage(dir.path, kGeneralDir, 2, Message("Second", "Two.\r"));
  }
  uint16_t LastRead() {
    return CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead;
  }
  // Download, Enter at the copy menu; ends at the main menu.
  void Download(DoorRun& run) {
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(kConsole, "D\r");
    EXPECT_SCREEN(run, kConsole, "Compressing Packet...");
  }
  void Quit(DoorRun& run) {
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(kConsole, "Q\r");
    EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  }
};

TEST_F(DrivePathsTest, ALocalDownloadWithoutLocalQwkFailsAndMovesNoPointer) {
  const bool had_packet = HostFileExists("/SAMPLE.QWK");
  Install("LOCALQWK C:\\LOCALQWK\n", "");
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  Download(run);
  EXPECT_SCREEN(run, kConsole, "SAMPLE.QWK not copied: no local directory set (LOCALQWK in TOLVARN.CFG)");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  Quit(run);
  EXPECT_EQ(0, LastRead());
  EXPECT_FALSE(HostFileExists(dir.path + "SAMPLE.QWK")) << "drive C:'s root";
  EXPECT_FALSE(!had_packet && HostFileExists("/SAMPLE.QWK")) << "the host's root";
  EXPECT_TRUE(LogHasLine(ReadHostFile(install.log_file),
                         "SAMPLE.QWK not copied: no local directory set (LOCALQWK in TOLVARN.CFG)"))
      << ReadHostFile(install.log_file);
}

TEST_F(DrivePathsTest, ALocalUploadWithoutLocalRepFails) {
  Install("LOCALREP C:\\LOCALREP\n", "");
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "SAMPLE.REP not copied: no local directory set (LOCALREP in TOLVARN.CFG)");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  Quit(run);
}

// A misspelt TEMPDIR leaves the default work directory, which is on drive
// C: as every driveless DOS path is, not at the host's root.
TEST_F(DrivePathsTest, TheDefaultWorkDirectoryIsOnDriveC) {
  Install("TEMPDIR C:\\WORK\n", "TEMPDIRR C:\\WORK\nKEEPTEMP\n");
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  Download(run);
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  Quit(run);
  EXPECT_EQ(2, LastRead());
  EXPECT_TRUE(HostFileExists(dir.path + "TOLVARN$.TMP/SAMPLE.QWK"));
  EXPECT_TRUE(HostFileExists(SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLE.QWK"));
  EXPECT_FALSE(std::filesystem::exists("/TOLVARN$.TMP")) << "the host's root";
}

// A drive letter nobody mapped stops the door before the call, naming the
// variable to set; drive C: unmapped too.
TEST_F(DrivePathsTest, AnUnmappedDriveStopsTheDoorNamingItsVariable) {
  struct Case {
    std::string from, to, variable;
  };
  const Case kCases[] = {
      {"LOGFILE C:\\TOLVARN.LOG", "LOGFILE D:\\TOLVARN.LOG", "TOLVARN_DRIVE_D"},
      {"TEMPDIR C:\\WORK", "TEMPDIR Q:\\WORK", "TOLVARN_DRIVE_Q"},
  };
  const bool had_log = HostFileExists("/TOLVARN.LOG");
  const bool had_work = std::filesystem::exists("/WORK");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.to);
    ScopedTempDir root;
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(root.path, options, &install, &error)) << error;
    std::string config = ReadHostFile(install.config);
    config.replace(config.find(c.from), c.from.size(), c.to);
    WriteHostFile(install.config, config);
    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    EXPECT_EQ(1, run.WaitExit()) << run.Screen(kConsole);
    EXPECT_NE(std::string::npos, run.Screen(kConsole).find("is not mapped (set " + c.variable + ")"))
        << run.Screen(kConsole);
  }
  EXPECT_FALSE(!had_log && HostFileExists("/TOLVARN.LOG")) << "the host's root";
  EXPECT_FALSE(!had_work && std::filesystem::exists("/WORK")) << "the host's root";
}

}  // namespace
