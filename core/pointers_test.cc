// LREAD.DAT, LASTREAD and the highest message number.
#include "core/pointers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/run_values.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// The tests build one area directory on the sample drive, fill it with message files and an
// LREAD.DAT, and check the pointer that is read or the bytes that are written. Reading joins two
// sources: the caller's record, found by user key, and the highest message file, which caps
// LastRead. Writing replaces or appends that record and, for one privilege value, also writes
// LASTREAD. The caller is a record held by the fixture, so a test can change the privilege without
// a caller file.
constexpr const char* kDir = "C:\\OPUS\\MSG\\LOCAL\\";
// SetCaller puts this key in the caller's record, and it decides which LREAD.DAT record is the
// caller's. Key 7 in the tables stands for somebody else.
constexpr uint32_t kKey = 0x1234abcd;

class PointersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSampleDrive(dir.path);
    ResetSettings();
    // Any privilege but 208 keeps LASTREAD out of the tests that are not about it.
    SetCaller(80);
    // LREAD.DAT is created on demand, but its directory is not, so the area has to exist first.
    std::filesystem::create_directories(Host(""));
  }
  void SetCaller(uint8_t privilege) {
    std::string bytes = CallerBytes(SampleCaller{.privilege = privilege, .user_key = kKey});
    std::copy(bytes.begin(), bytes.begin() + kBbsUserSize, user.Raw.begin());
  }
  std::string Host(const std::string& name) { return SampleHostPath(dir.path, kDir + name); }
  void Message(uint32_t number) {
    WriteSampleMessage(dir.path, kDir, number, SampleMessage{});
  }
  ScopedTempDir dir;
  BbsUserRecord user;
};

TEST_F(PointersTest, ReadWithoutLreadCreatesItEmpty) {
  // Filled with other values, so that the zeros below must come from the read.
  LastReadRecord r{1, 2, 3};
  int32_t highest = -1;
  ReadAreaPointer(kDir, user, &r, &highest);
  EXPECT_EQ(kKey, r.UserKey);
  EXPECT_EQ(0, r.HighMessage);
  EXPECT_EQ(0, r.LastRead);
  EXPECT_EQ(0, highest);
  ASSERT_TRUE(HostFileExists(Host("LREAD.DAT")));
  EXPECT_EQ("", ReadHostFile(Host("LREAD.DAT")));
}

// 2147483647 still parses as a message number but is passed over, being above 65535. In "-3.MSG"
// the minus sign is no digit, so the name does not count.
TEST_F(PointersTest, HighestNumberFromFileNames) {
  struct Case {
    std::vector<std::string> files;
    int32_t highest;
    const char* why;
  } cases[] = {
      {{}, 0, "no message files"},
      {{"1.MSG", "0020.MSG", "README.MSG"}, 20, "leading zeros count, words do not"},
      {{"9.MSG", "10.MSG", "100.MSG"}, 100, "numbers, not texts, are compared"},
      {{"5.MSG", "$FF.MSG", "-3.MSG", "7.TXT"}, 5, "only decimal .MSG names"},
      {{"65535.MSG", "65536.MSG", "2147483647.MSG"}, 65535, "numbers a pointer can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears the files of the case before, whose higher numbers would otherwise win.
    std::filesystem::remove_all(Host(""));
    std::filesystem::create_directories(Host(""));
    for (const std::string& f : c.files) WriteHostFile(Host(f), std::string(190, '\0'));
    EXPECT_EQ(c.highest, HighestMessageNumber(kDir));
  }
}

// Only LastRead is capped: 120 becomes 100, the highest file, while a HighMessage of 300 is
// returned as stored.
TEST_F(PointersTest, ReadFindsTheCallersRecordAndCutsLastRead) {
  struct Case {
    std::vector<LastReadRecord> stored;
    LastReadRecord want;
    const char* why;
  } cases[] = {
      {{{7, 1, 1}, {kKey, 300, 50}}, {kKey, 300, 50}, "second record"},
      {{{kKey, 90, 120}}, {kKey, 90, 100}, "LastRead above the highest file"},
      {{{7, 1, 1}}, {kKey, 0, 0}, "no record for the caller"},
  };
  for (uint32_t n : {1u, 50u, 100u}) Message(n);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteHostFile(Host("LREAD.DAT"), LastReadBytes(c.stored));
    LastReadRecord r;
    int32_t highest = 0;
    ReadAreaPointer(kDir, user, &r, &highest);
    EXPECT_EQ(100, highest);
    EXPECT_EQ(c.want.UserKey, r.UserKey);
    EXPECT_EQ(c.want.HighMessage, r.HighMessage);
    EXPECT_EQ(c.want.LastRead, r.LastRead);
  }
}

TEST_F(PointersTest, ReadsPastOneBlockOfRecords) {
  std::vector<LastReadRecord> stored;
  for (uint32_t k = 1; k <= 1500; ++k) stored.push_back({k + 0x10000, 0, 1});
  // Records are read 512 at a time, so number 1501 is in the third block, after 512 + 512 others.
  // The keys before it run from 0x10001 to 0x105dc and never match.
  stored.push_back({kKey, 33, 0});
  WriteHostFile(Host("LREAD.DAT"), LastReadBytes(stored));
  LastReadRecord r;
  int32_t highest = 0;
  ReadAreaPointer(kDir, user, &r, &highest);
  // HighMessage is the field to check, since without message files LastRead is cut to 0 anyway.
  EXPECT_EQ(33, r.HighMessage);
}

TEST_F(PointersTest, WriteOverwritesInPlaceOrAppends) {
  struct Case {
    std::vector<LastReadRecord> stored;
    std::vector<LastReadRecord> after;
    const char* why;
  } cases[] = {
      {{{kKey, 1, 1}, {7, 2, 2}}, {{kKey, 40, 30}, {7, 2, 2}}, "first record, in place"},
      {{{7, 2, 2}}, {{7, 2, 2}, {kKey, 40, 30}}, "no record: appended"},
      {{}, {{kKey, 40, 30}}, "empty file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteHostFile(Host("LREAD.DAT"), LastReadBytes(c.stored));
    WriteAreaPointer(kDir, user, LastReadRecord{kKey, 40, 30});
    // Comparing the whole file also shows that the other caller's record is untouched and that
    // nothing is added after an in-place write.
    EXPECT_EQ(LastReadBytes(c.after), ReadHostFile(Host("LREAD.DAT")));
  }
}

TEST_F(PointersTest, WriteCreatesAMissingLread) {
  WriteAreaPointer(kDir, user, LastReadRecord{kKey, 5, 4});
  EXPECT_EQ(LastReadBytes({{kKey, 5, 4}}), ReadHostFile(Host("LREAD.DAT")));
}

// The test is for equality with 208, not for at least 208, so 209 writes no LASTREAD either.
TEST_F(PointersTest, LastreadOnlyForTheSysopPrivilege) {
  struct Case {
    uint8_t privilege;
    bool written;
  } cases[] = {{207, false}, {208, true}, {209, false}};
  for (const Case& c : cases) {
    // Removes what an earlier case wrote, so the file's existence speaks for this case alone.
    std::filesystem::remove(Host("LASTREAD"));
    SetCaller(c.privilege);
    WriteAreaPointer(kDir, user, LastReadRecord{kKey, 0, 0x0102});
    ASSERT_EQ(c.written, HostFileExists(Host("LASTREAD"))) << int(c.privilege);
    if (c.written) {
      // LastRead is stored low byte first: 0x0102 becomes 02 01.
      EXPECT_EQ(std::string("\x02\x01", 2), ReadHostFile(Host("LASTREAD")));
    }
  }
}

TEST_F(PointersTest, LastreadThatCannotBeCreatedEndsTheRun) {
  SetCaller(208);
  std::filesystem::create_directories(Host("LASTREAD"));  // a directory in the way
  // The pattern stops at the slash, which leaves the DOS code open.
  EXPECT_EXIT(WriteAreaPointer(kDir, user, LastReadRecord{kKey, 0, 1}),
              ::testing::ExitedWithCode(1), "Error TOL #5/");
}

}  // namespace
