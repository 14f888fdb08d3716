// The demonstration installation reads back through the door's own file
// readers: configuration, .PRM, SYSFILE.DAT, SYSMSG.DAT, callers, pointers.
#include "tools/sample_bbs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>

#include <cstdlib>
#include <map>

#include "core/opus_files.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "qwk/stored_message.h"
#include "tests/testutil.h"

namespace {

TEST(SampleBbs, EnvironmentFileWorksWhenSourced) {
  ScopedTempDir dir;
  const std::string root = dir.path + "it's here/";  // a quote in the path too
  std::filesystem::create_directories(root);
  (void)WriteDemonstrationBbs(root, "");
  // The script stands in single quotes, so $1 and the variables are expanded by the new shell. The
  // second sh becomes $0 and the host path becomes $1.
  const std::string command = "sh -c '. \"$1\" && printf \"%s|%s\" \"$OPUS\" \"$TOLVARN_DRIVE_C\"' sh \"" +
                              root + "SAMPLE.ENV\"";
  FILE* sh = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, sh);
  char buf[512] = {};
  std::size_t got = fread(buf, 1, sizeof buf - 1, sh);
  // Zero means that both the sourcing and the printf succeeded, since && joins them.
  EXPECT_EQ(0, pclose(sh));
  EXPECT_EQ("C:\\OPUS\\OPUS|" + root, std::string(buf, got));
}

TEST(SampleBbs, DemonstrationReadsBack) {
  ScopedTempDir dir;
  std::string env = WriteDemonstrationBbs(dir.path, "");
  EXPECT_NE(std::string::npos, env.find("TOLVARN_DRIVE_C=" + dir.path));
  UseSampleDrive(dir.path);
  // The configuration has its PRM line commented out, so the .PRM path checked below is this value
  // with .PRM added.
  setenv("OPUS", "C:\\OPUS\\OPUS", 1);
  ResetRunValues();
  LoadConfiguration("C:\\TOLVARN.CFG");
  ReadSystemFiles();
  EXPECT_EQ("C:\\OPUS\\OPUS.PRM", Config.PrmPath.str());
  EXPECT_EQ("C:\\OPUS\\", Config.SystemDir.str());
  EXPECT_EQ("C:\\OPUS\\QWK\\DOWN\\", Config.QwkDownloadDir.str());
  EXPECT_EQ(1, Config.CompressorCount);
  EXPECT_EQ("zip -j -q -D", Config.Compressors[0].CompressCommand.str());
  EXPECT_EQ("zsend", Config.Protocols[0].DownloadCommand.str());

  // The local call takes its caller from LOCALUSR.DAT, which holds Sam Sysop.
  ReadCaller();
  EXPECT_EQ("Sam Sysop", BbsUser.Name());
  EXPECT_EQ(208, BbsUser.Privilege());
  EXPECT_TRUE(::Run.LocalMode);

  std::map<uint16_t, int32_t> highest;
  SysMsgWalker w;
  ASSERT_DOS_OK(SysMsgOpen(&w));
  while (SysMsgNext(&w)) {
    highest[w.Area.AreaNumber] = HighestMessageNumber(w.Directory);
    StoredMessage m;
    int64_t size = 0;
    // Message 2 exists in every area: echo areas start their mail at 2, and the others hold at
    // least five messages from 1 on.
    EXPECT_TRUE(ProbeStoredMessage(MessageFileName(w.Directory, 2), &m, &size)) << w.Directory.str();
  }
  SysMsgClose(&w);
  EXPECT_EQ(9u, highest.size());
  EXPECT_EQ(120, highest[1]);
  EXPECT_EQ(151, highest[3]) << "echo area: 1.MSG plus 150 messages";
  // Another echo area: sixty messages after the mark, numbered 2 to 61.
  EXPECT_EQ(61, highest[300]);

  ::Run.TaskNumber = 1;
  // Task 1 selects LASTUS01.DAT, so the same call now gives John Doe.
  ReadCaller();
  EXPECT_EQ("John Doe", BbsUser.Name());
  LastReadRecord r;
  int32_t high = 0;
  ReadAreaPointer("C:\\OPUS\\MSG\\LOCAL\\", BbsUser, &r, &high);
  EXPECT_EQ(100, r.LastRead);
  // The environment belongs to the whole process, so a later test would inherit the variable.
  unsetenv("OPUS");
}

}  // namespace
