// The BBS's files: .PRM, SYSFILE.DAT, the caller's record and the
// SYSMSG.DAT walk, all through files written by the sample-BBS writer.
#include "core/opus_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/run_values.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

class OpusFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSampleDrive(dir.path);
    ResetSettings();
    // Set after ResetSettings, here and in the loops below, because the reset starts the settings
    // afresh.
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
  }
  void Write(const SampleBbs& bbs) { WriteSampleBbs(dir.path, bbs); }
  void WriteCallerFile(const std::string& dos_path, const SampleCaller& caller) {
    WriteSampleFile(dir.path, dos_path, CallerBytes(caller));
  }
  ScopedTempDir dir;
};

TEST_F(OpusFilesTest, PrmFieldsGoToSettings) {
  SampleBbs bbs;
  // Lower case on purpose: the .PRM path must arrive in Config in upper case.
  bbs.prm.system_dir = "c:\\opus\\";
  bbs.prm.carrier_mask = 0x40;
  bbs.prm.address = {1, 2, 3, 4};
  Write(bbs);
  ReadSystemFiles();
  EXPECT_EQ("C:\\OPUS\\", Config.SystemDir.str());
  EXPECT_EQ("Sam Sysop", Config.SysopName.str());
  EXPECT_EQ("Tolvarn Sample BBS", Config.SystemName.str());
  EXPECT_EQ("C:\\OPUS\\", Config.UserFileDir.str());
  EXPECT_EQ("C:\\OPUS\\BAD\\", Config.BadPath.str());
  EXPECT_EQ("C:\\OPUS\\ECHOTOSS.LOG", Config.EchoLogFile.str());
  EXPECT_EQ(0x40, Config.CarrierMask);
  EXPECT_EQ(1, Config.SystemAddress.Zone);
  EXPECT_EQ(2, Config.SystemAddress.Net);
  EXPECT_EQ(3, Config.SystemAddress.Node);
  EXPECT_EQ(4, Config.SystemAddress.Point);
}

TEST_F(OpusFilesTest, EchoLogAndBadPathRules) {
  struct Case {
    // Only a word above 0 turns the echomail log on. For 0 and -3 the setting becomes the text
    // "NULL", not an empty string.
    int16_t echo_word;
    const char* config;
    const char* echo_log;
    const char* bad_path;
    const char* why;
  } cases[] = {
      {1, "", "C:\\OPUS\\ECHOTOSS.LOG", "C:\\OPUS\\BAD\\", "both from the .PRM"},
      {0, "", "NULL", "C:\\OPUS\\BAD\\", "word 0: no echomail log"},
      {-3, "", "NULL", "C:\\OPUS\\BAD\\", "negative word: no echomail log"},
      {1, "BADPATH c:\\mine\r\n", "C:\\OPUS\\ECHOTOSS.LOG", "c:\\mine\\",
       "BADPATH wins, taken as written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetSettings();
    // The configuration goes in before ReadSystemFiles, so the .PRM read meets a BADPATH that is
    // already set and must leave it alone. The value keeps its lower case but gains a closing
    // backslash: c:\mine becomes c:\mine\.
    ApplyConfigurationText(c.config);
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
    SampleBbs bbs;
    bbs.prm.echo_log_word = c.echo_word;
    Write(bbs);
    ReadSystemFiles();
    EXPECT_EQ(c.echo_log, Config.EchoLogFile.str());
    EXPECT_EQ(c.bad_path, Config.BadPath.str());
  }
}

TEST_F(OpusFilesTest, AssignChangesPrmPathsButAreaDirectoriesOnlyAsStored) {
  ApplyConfigurationText("ASSIGN C: D:\r\n");
  SampleBbs bbs;
  bbs.prm.system_dir = "c:\\opus\\";
  bbs.areas = {{.number = 1, .dir = "c:\\opus\\msg\\"},
               {.number = 2, .dir = "C:\\OPUS\\MSG\\TWO\\"}};
  // The files are written under C:. Pointing D: at the same host directory then lets the readers
  // find them through the assigned drive.
  Write(bbs);
  // SYSFILE.DAT and SYSMSG.DAT are then read from the assigned drive.
  setenv("TOLVARN_DRIVE_D", dir.path.c_str(), 1);
  ReadSystemFiles();
  EXPECT_EQ("D:\\OPUS\\", Config.SystemDir.str());
  EXPECT_EQ("D:\\OPUS\\", Config.UserFileDir.str());
  PathText directory;
  // A null area pointer asks for the directory alone.
  ASSERT_TRUE(FindArea(1, nullptr, &directory));
  EXPECT_EQ("c:\\opus\\msg\\", directory.str());
  ASSERT_TRUE(FindArea(2, nullptr, &directory));
  EXPECT_EQ("D:\\OPUS\\MSG\\TWO\\", directory.str());
  // The environment belongs to the whole process, so the drive is taken out again for the tests
  // that follow.
  unsetenv("TOLVARN_DRIVE_D");
}

// The version byte is printed as an unsigned decimal number, so 255 shows as /255 and not as a
// negative value.
TEST_F(OpusFilesTest, WrongPrmVersionEndsTheRun) {
  struct Case {
    uint8_t version;
    const char* message;
  } cases[] = {
      {17, "Error Invalid .PRM File: /17  File: C:\\OPUS\\OPUS.PRM"},
      {0, "Error Invalid .PRM File: /0  File: C:\\OPUS\\OPUS.PRM"},
      {255, "Error Invalid .PRM File: /255  File: C:\\OPUS\\OPUS.PRM"},
  };
  for (const Case& c : cases) {
    SampleBbs bbs;
    bbs.prm.version = c.version;
    Write(bbs);
    // The file is written by the parent and read by the child. EXPECT_EXIT matches a regular
    // expression, so the message with its backslashes and dots goes through RegexLiteral.
    EXPECT_EXIT(ReadSystemFiles(), ::testing::ExitedWithCode(1), RegexLiteral(c.message));
  }
}

// The number after the slash is the DOS code. At first C:\OPUS does not exist, which gives 3, path
// not found. Writing OPUS.PRM makes the directory, so the missing SYSFILE.DAT gives 2, file not
// found.
TEST_F(OpusFilesTest, MissingFilesEndTheRunWithTheirLabels) {
  EXPECT_EXIT(ReadSystemFiles(), ::testing::ExitedWithCode(1),
              RegexLiteral("Error DOO #2/3  File: C:\\OPUS\\OPUS.PRM"));
  WriteSampleFile(dir.path, "C:\\OPUS\\OPUS.PRM", PrmBytes(SamplePrm{}));
  EXPECT_EXIT(ReadSystemFiles(), ::testing::ExitedWithCode(1),
              RegexLiteral("Error DOO #3/2  File: C:\\OPUS\\SYSFILE.DAT"));
}

TEST_F(OpusFilesTest, QwkFileArea) {
  // 3 + 80 + 1 = 84 characters, above the limit of 67 for a QWK directory.
  std::string long_dir = "C:\\" + std::string(80, 'Q') + "\\";
  struct Case {
    std::vector<SampleFileArea> areas;
    std::string download;
    std::string upload;
    const char* why;
  } cases[] = {
      {{{.number = 1}, {.number = 5, .name = "QWK", .download_dir = "C:\\QWK\\D",
                        .upload_dir = "C:\\QWK\\U"}},
       "C:\\QWK\\D", "C:\\QWK\\U", "second record"},
      {{{.number = 1}, {.number = 2}}, "TOLVARN$.LOC", "TOLVARN$.LOC", "no such area"},
      {{{.number = 1, .record_length = 100}, {.number = 5}}, "TOLVARN$.LOC", "TOLVARN$.LOC",
       "a length below the fixed part ends the walk"},
      {{{.number = 5, .download_dir = long_dir, .upload_dir = "U"}},
       "TOLVARN$.LOC", "TOLVARN$.LOC", "longer than 67: no QWK area, never a cut path"},
  };
  // TOLVARN$.LOC is what both directories hold when no usable QWK area is found. In the third case
  // area 5 exists, but the length of 100 in the record before it stops the walk first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetSettings();
    ApplyConfigurationText("QWKAREA 5\r\n");
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
    SampleBbs bbs;
    bbs.file_areas = c.areas;
    Write(bbs);
    ReadSystemFiles();
    EXPECT_EQ(c.download, Config.QwkDownloadDir.str());
    EXPECT_EQ(c.upload, Config.QwkUploadDir.str());
    if (c.download != "TOLVARN$.LOC") {
      // An area that was found leaves a text of exactly 32 characters, whatever the length of its
      // name.
      EXPECT_EQ(32u, Config.QwkAreaText.size());
    }
    // A problem text is expected for the 84-character directory, but not for an area that is
    // simply absent: a missing area is no error to report.
    EXPECT_EQ(c.download == "TOLVARN$.LOC" && c.areas.back().download_dir.size() > 67,
              !Config.QwkAreaProblem.empty());
  }
}

// The name carries the low byte of the task number as two lower-case hex digits: 10 gives 0a, 255
// gives ff, and 256 (0x100) wraps to 00. Task -1 selects the local user file instead.
TEST_F(OpusFilesTest, CallerFileNames) {
  struct Case {
    int16_t task;
    const char* name;
  } cases[] = {
      {-1, "C:\\LOCAL.USR"},
      {1, "C:\\OPUS\\LASTUS01.DAT"},
      {10, "C:\\OPUS\\LASTUS0a.DAT"},
      {255, "C:\\OPUS\\LASTUSff.DAT"},
      {256, "C:\\OPUS\\LASTUS00.DAT"},
  };
  Config.UserFileDir = "C:\\OPUS\\";
  Config.LocalUserFile = "C:\\LOCAL.USR";
  for (const Case& c : cases) {
    ::Run.TaskNumber = c.task;
    EXPECT_EQ(c.name, CallerFileName()) << "task " << c.task;
  }
}

// Three things make a call local: the force flag, a baud rate of 0, or task -1. Each gives baud 0
// and port 255 whatever the record says. MinutesLeft is the smaller of the record's minutes and
// the time limit, compared as signed numbers, so 20 against -5 gives -5.
TEST_F(OpusFilesTest, CallerRecordSetsRunValues) {
  struct Case {
    int16_t task;
    bool force_local;
    uint16_t baud, port, minutes, flags;
    int16_t time_limit;
    uint32_t want_baud;
    uint16_t want_port;
    bool want_local;
    int16_t want_minutes;
    // Worked from the flags: 0x020 alone gives 2 (ANSI), with 0x100 added 3 (AVATAR), and with
    // 0x200 as well (0x320) 1 (plain). Without 0x020 the mode is 1.
    uint8_t want_mode;
  } cases[] = {
      {1, false, 2400, 1, 45, 0x320, 30, 2400, 1, false, 30, 1},
      {1, true, 2400, 1, 20, 0x120, 30, 0, 255, true, 20, 3},
      {1, false, 0, 1, 20, 0x020, -5, 0, 255, true, -5, 2},
      {-1, false, 9600, 2, 60, 0x000, 10, 0, 255, true, 10, 1},
  };
  Config.UserFileDir = "C:\\OPUS\\";
  Config.LocalUserFile = "C:\\LOCAL.USR";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "baud " << c.baud << " flags " << c.flags);
    // Must come before the task number and the force flag are set, since both live in Run and the
    // reset would undo them.
    ResetRunValues();
    ::Run.TaskNumber = c.task;
    ::Run.ForceLocal = c.force_local;
    Config.TimeLimit = c.time_limit;
    SampleCaller caller{.flags = c.flags, .baud = c.baud, .port = c.port,
                        .minutes = c.minutes};
    // The name depends on the task number just set, so the record lands in the file that
    // ReadCaller opens.
    WriteCallerFile(CallerFileName(), caller);
    ReadCaller();
    // The leading :: is needed inside a fixture: testing::Test has a member function Run that
    // would hide the global record.
    EXPECT_EQ(c.want_baud, ::Run.BaudRate);
    EXPECT_EQ(c.want_port, ::Run.PortNumber);
    EXPECT_EQ(c.want_local, ::Run.LocalMode);
    EXPECT_EQ(c.want_minutes, ::Run.MinutesLeft);
    EXPECT_EQ(c.want_mode, ::Run.OutputMode);
    EXPECT_EQ("John Doe", BbsUser.Name());
    EXPECT_EQ(0x1234abcdu, BbsUser.UserKey());
  }
}

// The limit is the per-speed value times the whole number of 1200s in the baud rate. 2400 gives 2
// * 10 = 20, and 300 gives 0 because the division comes first. Baud 0 gives the largest 32-bit
// value, in effect no limit.
TEST_F(OpusFilesTest, ProportionalMessageLimit) {
  struct Case {
    uint16_t baud;
    int32_t want;
  } cases[] = {{9600, 80}, {2400, 20}, {1200, 10}, {300, 0}, {0, 2147483647}};
  Config.UserFileDir = "C:\\OPUS\\";
  ::Run.TaskNumber = 1;
  for (const Case& c : cases) {
    Config.MaxMessagesPerSpeed = 10;
    WriteCallerFile("C:\\OPUS\\LASTUS01.DAT", SampleCaller{.baud = c.baud});
    ReadCaller();
    EXPECT_EQ(c.want, Config.MaxMessages) << c.baud;
  }
}

TEST_F(OpusFilesTest, ShortOrMissingCallerFileEndsTheRun) {
  Config.LocalUserFile = "C:\\LOCAL.USR";
  EXPECT_EXIT(ReadCaller(), ::testing::ExitedWithCode(1),
              RegexLiteral("Error UTI #1/2  File: C:\\LOCAL.USR"));
  // One byte less than the 1083 of a full record. A short file has its own label, UTI #2, apart
  // from UTI #1 for a file that does not open.
  WriteCallerFile("C:\\LOCAL.USR", SampleCaller{.file_size = 1082});
  EXPECT_EXIT(ReadCaller(), ::testing::ExitedWithCode(1),
              RegexLiteral("Error UTI #2/1  File: C:\\LOCAL.USR"));
}

TEST_F(OpusFilesTest, WriteCallerRewritesOnlyTheRecord) {
  Config.LocalUserFile = "C:\\LOCAL.USR";
  std::string before = CallerBytes(SampleCaller{.file_size = 1200});
  WriteSampleFile(dir.path, "C:\\LOCAL.USR", before);
  // Loads the record into BbsUser, which the setters then change and WriteCaller stores.
  ReadCaller();
  BbsUser.SetMessagesPosted(7);
  BbsUser.SetMinutesLeft(3);
  WriteCaller();
  std::string after = ReadHostFile(dir.path + "LOCAL.USR");
  ASSERT_EQ(before.size(), after.size());
  // The 117 bytes after the record belong to the file, not to the record, and must survive the
  // write.
  EXPECT_EQ(before.substr(1083), after.substr(1083));
  EXPECT_EQ(7, after[392]);
  EXPECT_EQ(3, after[1030]);
  before[392] = 7;
  before[1030] = 3;
  // With the two changed bytes patched into the old copy, full equality shows that no other byte
  // moved.
  EXPECT_EQ(before, after);
}

// Sets SystemDir by hand, after the base SetUp has reset the settings, so these tests need
// SYSMSG.DAT alone and never read a .PRM.
class SysMsgTest : public OpusFilesTest {
 protected:
  void SetUp() override {
    OpusFilesTest::SetUp();
    Config.SystemDir = "C:\\OPUS\\";
  }
  void WriteAreas(const std::vector<SampleArea>& areas) {
    WriteSampleFile(dir.path, "C:\\OPUS\\SYSMSG.DAT", SysMsgBytes(areas));
  }
  // Stops after 50 areas, so a chain that loops shows up as a wrong list instead of a test that
  // hangs.
  std::vector<uint16_t> Walk() {
    std::vector<uint16_t> numbers;
    SysMsgWalker w;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(0, SysMsgOpen(&w));
    while (SysMsgNext(&w) && numbers.size() < 50) numbers.push_back(w.Area.AreaNumber);
    SysMsgClose(&w);
    return numbers;
  }
};

TEST_F(SysMsgTest, WalkDecodesEveryRecord) {
  std::vector<SampleArea> areas = SampleAreasOfEveryKind();
  WriteAreas(areas);
  SysMsgWalker w;
  ASSERT_EQ(0, SysMsgOpen(&w));
  for (const SampleArea& a : areas) {
    SCOPED_TRACE(a.name);
    ASSERT_TRUE(SysMsgNext(&w));
    EXPECT_EQ(a.number, w.Area.AreaNumber);
    EXPECT_EQ(a.name, w.Area.Name.str());
    EXPECT_EQ(a.tag, w.Area.EchoTag.str());
    EXPECT_EQ(a.attributes, w.Area.Attribute);
    EXPECT_EQ(a.read_privilege, w.Area.ReadPrivilege);
    EXPECT_EQ(a.write_privilege, w.Area.WritePrivilege);
    EXPECT_EQ(a.sysop_privilege, w.Area.SysopPrivilege);
    EXPECT_EQ(a.read_keys, w.Area.ReadKeys);
    EXPECT_EQ(a.write_keys, w.Area.WriteKeys);
    EXPECT_EQ(a.address.Net, w.Area.AreaAddress.Net);
    EXPECT_EQ(a.dir, w.Directory.str());
    EXPECT_EQ(a.origin, w.Origin.str());
  }
  EXPECT_FALSE(SysMsgNext(&w));
  // Asked again on purpose: a walk that has ended must stay ended.
  EXPECT_FALSE(SysMsgNext(&w));
  SysMsgClose(&w);
}

// A record is handed out before its link is judged, so the record with the bad link is still in
// the list and the one after it is not. 0xffffff9c is 100 below 2^32: adding more than 100 wraps
// to a small offset, which would send the walk backwards.
TEST_F(SysMsgTest, ChainsThatWouldLoopEndTheWalk) {
  struct Case {
    std::vector<SampleArea> areas;
    std::vector<uint16_t> walked;
    const char* why;
  } cases[] = {
      {{{.number = 1}, {.number = 2, .record_length = 0}, {.number = 3}}, {1, 2},
       "record length 0 keeps the walk in place"},
      {{{.number = 1}, {.number = 2, .chain_base = 0}, {.number = 3}}, {1, 2},
       "a link back to the first record"},
      {{{.number = 1}, {.number = 2, .chain_base = 0xffffff9cu}, {.number = 3}}, {1, 2},
       "a sum that wraps below the record"},
      {{{.number = 1, .chain_base = 40}, {.number = 2}}, {1},
       "a link into the middle of the next record reads a short fixed part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteAreas(c.areas);
    EXPECT_EQ(c.walked, Walk());
  }
}

// A fixed part that is only partly there must not be handed out as an area, so area 2 does not
// appear.
TEST_F(SysMsgTest, ShortLastRecordEndsTheWalk) {
  std::string bytes = SysMsgBytes({{.number = 1}, {.number = 2}});
  bytes.resize(bytes.size() - 160);  // the second fixed part is cut short
  WriteSampleFile(dir.path, "C:\\OPUS\\SYSMSG.DAT", bytes);
  EXPECT_EQ(std::vector<uint16_t>{1}, Walk());
}

TEST_F(SysMsgTest, SeekStartsAtARememberedRecord) {
  WriteAreas(SampleAreasOfEveryKind());
  SysMsgWalker w;
  ASSERT_EQ(0, SysMsgOpen(&w));
  ASSERT_TRUE(SysMsgNext(&w));
  ASSERT_TRUE(SysMsgNext(&w));
  // After SysMsgNext, Position is the start of the record just returned, not of the one to come.
  // The further step below moves the walk away before the seek returns to it.
  uint32_t second = w.Position;
  ASSERT_TRUE(SysMsgNext(&w));
  SysMsgSeek(&w, second);
  ASSERT_TRUE(SysMsgNext(&w));
  EXPECT_EQ(2, w.Area.AreaNumber);
  SysMsgClose(&w);
}

// The stored directory has 3 + 100 + 1 = 104 characters and is cut to 79. A QWK directory that is
// too long is refused instead.
TEST_F(SysMsgTest, LongDirectoryIsCutToAPath) {
  WriteAreas({{.number = 9, .dir = "C:\\" + std::string(100, 'D') + "\\"}});
  PathText directory;
  ASSERT_TRUE(FindArea(9, nullptr, &directory));
  EXPECT_EQ(79u, directory.size());
}

TEST_F(SysMsgTest, FindArea) {
  WriteAreas(SampleAreasOfEveryKind());
  MessageArea area;
  PathText directory;
  Text origin;
  ASSERT_TRUE(FindArea(300, &area, &directory, &origin));
  EXPECT_EQ("Tolvarn Support", area.Name.str());
  EXPECT_EQ("C:\\OPUS\\MSG\\SUPPORT\\", directory.str());
  EXPECT_EQ("Support for offline readers", origin.str());
  EXPECT_TRUE(area.Echomail());
  EXPECT_FALSE(FindArea(44, &area, &directory));
  // 65836 is 300 once cut to 16 bits, so the number must be compared at full width or area 300
  // would be found by mistake.
  EXPECT_FALSE(FindArea(300 + 65536, &area, &directory));
}

TEST_F(SysMsgTest, MissingSysMsgEndsFindArea) {
  // No file has been written, so C:\OPUS itself is missing and the DOS code is 3.
  EXPECT_EXIT(FindArea(1, nullptr, nullptr), ::testing::ExitedWithCode(1),
              RegexLiteral("Error DOO #4/3  File: C:\\OPUS\\SYSMSG.DAT"));
}

// The caller needs at least the read privilege and every read key: 0x2 against 0x3 lacks bit 0 and
// fails. EXCLUDE hides area 7 even where both tests pass, until privilege 176.
TEST_F(OpusFilesTest, AreaVisible) {
  struct Case {
    uint8_t privilege;
    uint32_t keys;
    uint16_t number;
    uint8_t read_privilege;
    uint32_t read_keys;
    bool visible;
    const char* why;
  } cases[] = {
      {176, 0, 7, 0, 0, true, "excluded, lifted at 176"},
      {175, 0, 7, 0, 0, false, "excluded below 176"},
      {100, 0, 1, 100, 0, true, "privilege equal to the read privilege"},
      {99, 0, 1, 100, 0, false, "privilege below"},
      {100, 0x3, 1, 0, 0x1, true, "required key held"},
      {100, 0x2, 1, 0, 0x3, false, "one required key missing"},
  };
  ApplyConfigurationText("EXCLUDE AREA 7\r\n");
  for (const Case& c : cases) {
    SampleCaller caller{.privilege = c.privilege, .keys = c.keys};
    std::string bytes = CallerBytes(caller);
    // Fills the global caller record directly, without a file. AreaVisible takes only the area and
    // finds the caller's privilege and keys there.
    std::copy(bytes.begin(), bytes.begin() + kBbsUserSize, BbsUser.Raw.begin());
    MessageArea area;
    area.AreaNumber = c.number;
    area.ReadPrivilege = c.read_privilege;
    area.ReadKeys = c.read_keys;
    EXPECT_EQ(c.visible, AreaVisible(area)) << c.why;
  }
}

}  // namespace
