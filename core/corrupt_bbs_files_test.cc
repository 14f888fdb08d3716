// Damaged BBS files: .PRM text pointers past the end, SYSMSG.DAT and
// SYSFILE.DAT of random bytes, short caller records and LREAD.DAT files that
// end inside a record.  Each gives its labelled error or a walk that ends;
// none crashes or loops.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/opus_files.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

void Put16At(std::string* s, std::size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xff);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

class CorruptBbsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSampleDrive(dir.path);
    ResetSettings();
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
    SampleBbs bbs;
    bbs.file_areas = {SampleFileArea{}};
    bbs.areas = SampleAreasOfEveryKind();
    WriteSampleBbs(dir.path, bbs);
  }
  void Write(std::string_view dos_path, std::string_view bytes) {
    WriteSampleFile(dir.path, dos_path, bytes);
  }
  ScopedTempDir dir;
};

TEST_F(CorruptBbsFilesTest, PrmTextPointersPastTheEnd) {
  const std::string good = PrmBytes(SamplePrm{});
  struct Case {
    std::size_t word;
    uint16_t value;
    const char* field;  // which setting comes out empty
  } cases[] = {
      {570, 0xffff, "sysop name"},
      {568, 0x8000, "system name"},
      {644, static_cast<uint16_t>(good.size()), "user file directory"},
      {682, 0xfff0, "bad-message path"},
      {694, 0x7fff, "echomail log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ResetSettings();
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
    std::string prm = good;
    Put16At(&prm, c.word, c.value);
    Write("C:\\OPUS\\OPUS.PRM", prm);
    ReadSystemFiles();
    EXPECT_EQ("C:\\OPUS\\", Config.SystemDir.str());
    std::string got = c.word == 570   ? Config.SysopName.str()
                      : c.word == 568 ? Config.SystemName.str()
                      : c.word == 644 ? Config.UserFileDir.str()
                      : c.word == 682 ? Config.BadPath.str()
                                      : Config.EchoLogFile.str();
    // An echomail log without a name is no log: opening "" would end the
    // run in the middle of an upload.
    EXPECT_EQ(c.word == 694 ? "NULL" : "", got);
  }
}

TEST_F(CorruptBbsFilesTest, PrmCutShortOrWithoutSystemDirectory) {
  const std::string good = PrmBytes(SamplePrm{});
  std::string no_dir = good;
  Put16At(&no_dir, 548, 0xffff);
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"", "Error Invalid .PRM File: /0  File: C:\\OPUS\\OPUS.PRM"},
      {good.substr(0, 1), "Error DOO #3/2  File: SYSFILE.DAT"},
      {good.substr(0, 9), "Error DOO #3/2  File: SYSFILE.DAT"},
      {good.substr(0, 549), "Error DOO #3/2  File: SYSFILE.DAT"},
      {good.substr(0, 800), "Error DOO #3/2  File: SYSFILE.DAT"},
      {no_dir, "Error DOO #3/2  File: SYSFILE.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    Write("C:\\OPUS\\OPUS.PRM", c.bytes);
    EXPECT_EXIT(ReadSystemFiles(), ::testing::ExitedWithCode(1), RegexLiteral(c.message));
  }
}

TEST_F(CorruptBbsFilesTest, SysFileOfRandomBytes) {
  std::mt19937 random(7321);
  const std::size_t sizes[] = {0, 1, 125, 126, 127, 252, 600, 3000};
  for (int round = 0; round < 24; ++round) {
    std::size_t size = sizes[round % 8];
    std::string bytes = RandomBytes(&random, size);
    // Every third file names the QWK area in its first record, with text
    // lengths that may run past the end.
    if (round % 3 == 0 && size >= 126) Put16At(&bytes, 32, 77);
    SCOPED_TRACE("round " + std::to_string(round));
    ResetSettings();
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
    Config.QwkAreaNumber = 77;
    Write("C:\\OPUS\\SYSFILE.DAT", bytes);
    ReadSystemFiles();
    EXPECT_LE(Config.QwkDownloadDir.str().size(), 67u);
    EXPECT_LE(Config.QwkUploadDir.str().size(), 67u);
  }
}

// Walks SYSMSG.DAT; gives the records met, failing when the walk does not
// end within one record per byte of the file.
std::size_t WalkCount(std::size_t file_size) {
  SysMsgWalker w;
  EXPECT_EQ(0, SysMsgOpen(&w));
  std::size_t count = 0;
  while (SysMsgNext(&w)) {
    if (++count > file_size) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
  }
  SysMsgClose(&w);
  return count;
}

TEST_F(CorruptBbsFilesTest, SysMsgWithRandomLengthsAndLinks) {
  Config.SystemDir = "C:\\OPUS\\";
  const std::string good = SysMsgBytes(SampleAreasOfEveryKind());
  std::mt19937 random(99);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = good;
    // Records start where the writer put them; garble their lengths, links
    // and text lengths, or the whole file.
    if (round % 10 == 9) {
      bytes = RandomBytes(&random, random() % 4000);
    } else {
      for (int i = 0; i < 4; ++i) {
        std::size_t at = random() % bytes.size();
        std::size_t field[] = {68, 69, 98, 99, 100, 101, 118, 119, 120, 121};
        std::size_t record = at - at % 142;  // near a record start at least
        std::size_t pos = record + field[random() % 10];
        if (pos < bytes.size()) bytes[pos] = static_cast<char>(random() & 0xff);
      }
      if (round % 4 == 0) bytes.resize(random() % bytes.size());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    Write("C:\\OPUS\\SYSMSG.DAT", bytes);
    std::size_t records = WalkCount(bytes.size());
    EXPECT_LE(records, bytes.size() < 142 ? 0 : bytes.size() - 141);
    MessageArea area;
    PathText directory;
    Text origin;
    EXPECT_FALSE(FindArea(31000, &area, &directory, &origin));
  }
}

TEST_F(CorruptBbsFilesTest, ShortOrGarbledCallerRecords) {
  Config.LocalUserFile = "C:\\LOCAL.USR";
  ::Run.TaskNumber = -1;
  for (std::size_t size : {0, 1, 240, 1082}) {
    SCOPED_TRACE(size);
    WriteSampleFile(dir.path, "C:\\LOCAL.USR", std::string(size, '\xff'));
    EXPECT_EXIT(ReadCaller(), ::testing::ExitedWithCode(1),
                RegexLiteral("Error UTI #2/1  File: C:\\LOCAL.USR"));
  }
  std::mt19937 random(4242);
  for (int round = 0; round < 10; ++round) {
    std::string bytes = RandomBytes(&random, 1083 + round * 7);
    WriteSampleFile(dir.path, "C:\\LOCAL.USR", bytes);
    ReadCaller();
    EXPECT_TRUE(::Run.LocalMode);
    EXPECT_GE(::Run.OutputMode, 1);
    EXPECT_LE(::Run.OutputMode, 3);
    WriteCaller();
    EXPECT_EQ(bytes, ReadHostFile(dir.path + "LOCAL.USR")) << "nothing changed, nothing lost";
  }
}

TEST_F(CorruptBbsFilesTest, LastReadFileEndingInsideARecord) {
  const char* const kArea = "C:\\OPUS\\MSG\\LOCAL\\";
  SampleCaller caller;
  std::string raw = CallerBytes(caller);
  std::copy(raw.begin(), raw.begin() + kBbsUserSize, BbsUser.Raw.begin());
  const uint32_t key = BbsUser.UserKey();
  WriteSampleMessage(dir.path, kArea, 40, SampleMessage{});
  struct Case {
    std::size_t others;     // whole records of other callers before the caller's
    bool caller_whole;      // the caller's record follows them whole
    std::size_t tail;       // bytes of a cut record at the end
    uint16_t last_read;     // what the caller's pointer reads
    const char* why;
  } cases[] = {
      {0, false, 1, 0, "one stray byte"},
      {2, false, 7, 0, "the caller's key only in a cut record"},
      {2, true, 3, 30, "a cut record after the caller's"},
      {511, true, 5, 30, "the caller's record ends the first read"},
      {512, true, 5, 30, "the caller's record is the first of the second read"},
      {512, false, 4, 0, "a cut record right at the second read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<LastReadRecord> records;
    for (std::size_t i = 0; i < c.others; ++i) {
      records.push_back({static_cast<uint32_t>(i + 1), 10, static_cast<uint16_t>(i % 40)});
    }
    if (c.caller_whole) records.push_back({key, 40, 30});
    std::string bytes = LastReadBytes(records);
    std::string whole = bytes;
    std::string cut = LastReadBytes({{key, 40, 30}}).substr(0, c.tail);
    bytes += cut;
    WriteSampleFile(dir.path, std::string(kArea) + "LREAD.DAT", bytes);

    LastReadRecord record;
    int32_t highest = 0;
    ReadAreaPointer(kArea, BbsUser, &record, &highest);
    EXPECT_EQ(40, highest);
    EXPECT_EQ(c.last_read, record.LastRead);

    record.LastRead = 33;
    WriteAreaPointer(kArea, BbsUser, record);
    std::string after = ReadHostFile(SampleHostPath(dir.path, std::string(kArea) + "LREAD.DAT"));
    // The caller's record is replaced in place, or written over the cut one;
    // every other caller's record stays.
    std::size_t caller_at = c.others * kLastReadRecordSize;
    EXPECT_EQ(whole.substr(0, caller_at), after.substr(0, caller_at));
    EXPECT_EQ(LastReadBytes({{key, record.HighMessage, 33}}),
              after.substr(caller_at, kLastReadRecordSize));
    std::size_t expected_size = std::max(bytes.size(), caller_at + kLastReadRecordSize);
    EXPECT_EQ(expected_size, after.size());
    ReadAreaPointer(kArea, BbsUser, &record, &highest);
    EXPECT_EQ(33, record.LastRead);
  }
}

}  // namespace
