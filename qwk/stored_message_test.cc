// The n.MSG header, its dates, name comparisons and the file operations.
#include "qwk/stored_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// Exercises the header codec, the packed dates and the name functions on values in memory, then
// runs the file operations on a temporary directory that serves as drive C:. The file tests
// prepare files with host helpers, call the code under test with DOS paths, and mostly compare the
// raw bytes found afterwards, so a changed byte outside the intended field shows too. Most tests
// walk a table of cases, whose label or input is printed when a check fails.
TEST(StoredHeader, GoldenBytes) {
  StoredMessage m;
  SetFieldText(&m.FromName, "From");
  SetFieldText(&m.ToName, "To");
  SetFieldText(&m.Subject, "Subj");
  SetFieldText(&m.DateTime, "01 Jan 86  02:34:56");
  // No byte value occurs twice in the numeric fields, so swapped bytes or two exchanged fields
  // cannot go unnoticed.
  m.TimesRead = 0x0102;
  m.DestNode = 0x0304;
  m.OrigNode = 0x0506;
  m.Cost = 0x0708;
  m.OrigNet = 0x090a;
  m.DestNet = 0x0b0c;
  m.DateWritten = {0x1122, 0x3344};
  m.DateArrived = {0x5566, 0x7788};
  m.ReplyTo = 0x99aa;
  m.Attribute = 0xbbcc;
  m.NextReply = 0xddee;
  uint8_t b[kStoredHeaderSize];
  EncodeStoredHeader(m, b);
  // Words are stored low byte first: TimesRead 0x0102 must give 02 at 164 and 01 at 165. Each
  // DosDateTime takes two rows, Date before Time, so DateWritten is checked at 176 and 178.
  struct Field {
    std::size_t offset;
    uint8_t low, high;
  } fields[] = {
      {164, 0x02, 0x01}, {166, 0x04, 0x03}, {168, 0x06, 0x05}, {170, 0x08, 0x07},
      {172, 0x0a, 0x09}, {174, 0x0c, 0x0b}, {176, 0x22, 0x11}, {178, 0x44, 0x33},
      {180, 0x66, 0x55}, {182, 0x88, 0x77}, {184, 0xaa, 0x99}, {186, 0xcc, 0xbb},
      {188, 0xee, 0xdd},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(f.low, b[f.offset]) << f.offset;
    EXPECT_EQ(f.high, b[f.offset + 1]) << f.offset;
  }
  EXPECT_EQ('F', b[0]);
  EXPECT_EQ('T', b[36]);
  EXPECT_EQ('S', b[72]);
  EXPECT_EQ('0', b[144]);
  // The encoder's numeric offsets are proved above, so encoding the decoded header again shows
  // whether the decoder reads each field from the same place.
  StoredMessage back;
  DecodeStoredHeader(b, &back);
  uint8_t again[kStoredHeaderSize];
  EncodeStoredHeader(back, again);
  EXPECT_EQ(0, memcmp(b, again, sizeof b));
  EXPECT_EQ("Subj", FieldText(back.Subject));
}

TEST(StoredHeader, NamesAndFields) {
  StoredMessage m;
  // A text as wide as the field leaves no room for a NUL, so FieldText has to stop at the width.
  // With "overflow" added, 44 characters are given and the last 8 are dropped.
  std::string full(36, 'N');
  SetFieldText(&m.ToName, full);
  EXPECT_EQ(full, FieldText(m.ToName)) << "36 bytes without a NUL";
  SetFieldText(&m.ToName, full + "overflow");
  EXPECT_EQ(full, FieldText(m.ToName));

  // The third row separates the two comparisons: both names read "John Doe" up to the NUL, but the
  // bytes after it are xx and yy. Its length of 11 is passed because a string built from the
  // literal alone would end at that NUL.
  struct Case {
    std::string a, b;
    bool name_match, field_match;
    const char* why;
  } cases[] = {
      {"John Doe", "John Doe", true, true, "equal"},
      {"John Doe", "john doe", false, false, "case counts"},
      {std::string("John Doe\0xx", 11), std::string("John Doe\0yy", 11), true, false,
       "bytes after the NUL differ"},
      {"John", "John Doe", false, false, "prefix"},
  };
  for (const Case& c : cases) {
    // FieldMatch reads all 36 bytes whatever the name's length, so the arrays start zeroed and the
    // shorter names are NUL-padded.
    std::array<uint8_t, 36> a{}, b{};
    std::copy(c.a.begin(), c.a.end(), a.begin());
    std::copy(c.b.begin(), c.b.end(), b.begin());
    EXPECT_EQ(c.name_match, NameMatch(c.a, c.b)) << c.why;
    EXPECT_EQ(c.field_match, FieldMatch(a.data(), b.data())) << c.why;
  }
}

TEST(StoredHeader, PackedDosDatesRoundTrip) {
  // Seconds are even in every row because the field holds seconds / 2: 58 is stored as 29 and
  // comes back as 58, while an odd second could not survive the round trip. Year 2107 is 127 after
  // 1980, the largest value seven bits hold.
  struct Case {
    int y, mo, d, h, mi, s;
    uint16_t date, time;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {2000, 1, 1, 0, 0, 0, (20 << 9) | (1 << 5) | 1, 0},
      {1994, 12, 31, 23, 59, 58, (14 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {2107, 6, 15, 12, 30, 10, (127 << 9) | (6 << 5) | 15, (12 << 11) | (30 << 5) | 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.date, PackDosDate(c.y, c.mo, c.d)) << c.y;
    EXPECT_EQ(c.time, PackDosTime(c.h, c.mi, c.s)) << c.y;
    int y, mo, d, h, mi, s;
    UnpackDosDate(c.date, &y, &mo, &d);
    UnpackDosTime(c.time, &h, &mi, &s);
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.mo, mo);
    EXPECT_EQ(c.d, d);
    EXPECT_EQ(c.h, h);
    EXPECT_EQ(c.mi, mi);
    EXPECT_EQ(c.s, s);
  }
}

TEST(StoredHeader, DateTimeForms) {
  EXPECT_EQ("01 Jan 86  02:34:56", DayFormDateTime(1986, 1, 1, 2, 34, 56));
  EXPECT_EQ("31 Dec 99  23:59:59", DayFormDateTime(1999, 12, 31, 23, 59, 59));
  // The weekday form pads the day with a space instead of a zero, has a single space before the
  // time and drops the seconds. Year 2000 is written as 00.
  EXPECT_EQ("Wed  1 Jan 86 02:34", WeekdayFormDateTime(3, 1986, 1, 1, 2, 34));
  EXPECT_EQ("Sat 15 Jan 00 10:05", WeekdayFormDateTime(6, 2000, 1, 15, 10, 5));
  // "4" begins with a digit but no day of the month starts with it, so it is refused. The empty
  // text has no first character to look at and must give false.
  struct Case {
    const char* text;
    bool day_form;
  } cases[] = {
      {"01 Jan 86  02:34:56", true}, {" 1 Jan 86  02:34:56", true}, {"31 Dec 99  23:59:59", true},
      {"Wed  1 Jan 86 02:34", false}, {"4", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.day_form, IsDayFormDateTime(c.text)) << c.text;
}

TEST(StoredHeader, MessageNumbersOfNames) {
  // Leading zeros are accepted, and 65536 shows that numbers are not limited to 16 bits. The last
  // name is all digits but does not fit an int32_t, so it is no message.
  struct Case {
    const char* name;
    bool is_message;
    int32_t number;
  } cases[] = {
      {"7.MSG", true, 7},       {"0007.MSG", true, 7},     {"65536.MSG", true, 65536},
      {"README.MSG", false, 0}, {"$10.MSG", false, 0},     {"-5.MSG", false, 0},
      {".MSG", false, 0},       {"12a.MSG", false, 0},     {"99999999999.MSG", false, 0},
  };
  for (const Case& c : cases) {
    int32_t n = -1;
    EXPECT_EQ(c.is_message, MessageNumberOfName(c.name, &n)) << c.name;
    if (c.is_message) {
      EXPECT_EQ(c.number, n) << c.name;
    }
  }
  EXPECT_EQ("C:\\MSG\\7.MSG", MessageFileName("C:\\MSG\\", 7));
}

// The temporary directory is the root of C:, so Dos("5.MSG") and dir.path + "5.MSG" name the same
// file, one for the code under test and one for the host helpers.
class StoredFileTest : public ::testing::Test {
 protected:
  void SetUp() override { UseSampleDrive(dir.path); }
  std::string Dos(const std::string& name) { return "C:\\" + name; }
  ScopedTempDir dir;
};

TEST_F(StoredFileTest, ProbeSkipsFilesShorterThanAHeader) {
  struct Case {
    std::size_t size;
    bool message;
  } cases[] = {{0, false}, {189, false}, {190, true}, {400, true}};
  for (const Case& c : cases) {
    WriteHostFile(dir.path + "5.MSG", std::string(c.size, 'x'));
    StoredMessage m;
    int64_t size = -1;
    EXPECT_EQ(c.message, ProbeStoredMessage(Dos("5.MSG"), &m, &size)) << c.size;
    // The size is reported even when the probe returns false: a file of 189 bytes is no message,
    // yet size becomes 189.
    EXPECT_EQ(static_cast<int64_t>(c.size), size);
  }
  StoredMessage m;
  int64_t size = 0;
  EXPECT_FALSE(ProbeStoredMessage(Dos("6.MSG"), &m, &size)) << "no such file";
}

TEST_F(StoredFileTest, ReadHeaderAndTextThenRewriteTheHeaderInPlace) {
  // 5000 bytes do not fit the 4096-byte block below, so the text needs more than one read. With
  // the 190-byte header the file is 5190 bytes long.
  std::string text(5000, 'a');
  text[4999] = '\r';
  WriteSampleMessage(dir.path, "C:\\", 3,
                     SampleMessage{.to = "John Doe", .text = text, .attributes = kMsgPrivate});
  DosHandle h = kNoHandle;
  ASSERT_DOS_OK(OpenStoredMessage(Dos("3.MSG"), &h));
  EXPECT_EQ(5190, StoredMessageSize(h));
  StoredMessage m;
  ASSERT_TRUE(ReadStoredHeader(h, &m));
  EXPECT_EQ("John Doe", FieldText(m.ToName));
  std::string read;
  uint8_t block[4096];
  // No seek is needed before this loop, since ReadStoredHeader leaves the position at the text.
  for (std::size_t got; (got = ReadStoredText(h, block, sizeof block)) > 0;) {
    read.append(reinterpret_cast<char*>(block), got);
  }
  EXPECT_EQ(text, read);
  m.Attribute |= kMsgReceived;
  // The position is now at the end of the file, but the header must still land at byte 0 and the
  // size must not grow.
  RewriteStoredHeader(h, m);
  DosClose(h);
  std::string after = ReadHostFile(dir.path + "3.MSG");
  ASSERT_EQ(5190u, after.size());
  // Both flags lie in the low byte of Attribute, which is the one at 186: 0x01 | 0x04 = 0x05.
  EXPECT_EQ(kMsgPrivate | kMsgReceived, static_cast<uint8_t>(after[186]));
  EXPECT_EQ(text, after.substr(190));
}

// The received mark (and the sysop's name for SYSOP) goes on disk without
// the rest of a header read earlier: a NextReply another node set since
// stays.
TEST_F(StoredFileTest, MarkRewriteLeavesTheOtherFields) {
  SampleMessage sample;
  sample.to = "SYSOP";
  sample.text = "Text stays.\r";
  WriteHostFile(dir.path + "4.MSG", MessageBytes(sample));
  DosHandle h = kNoHandle;
  ASSERT_DOS_OK(OpenStoredMessage(Dos("4.MSG"), &h));
  StoredMessage m;
  ASSERT_TRUE(ReadStoredHeader(h, &m));
  // The link is made after m was read, so m still holds NextReply 0. Writing all of m back would
  // erase the 77.
  ASSERT_EQ(NextReplyUpdate::kLinked, SetNextReplyInPlace(Dos("4.MSG"), 77));
  m.Attribute |= kMsgReceived;
  SetFieldText(&m.ToName, "Sam Sysop");
  RewriteStoredMark(h, m, true);
  // A seek by 0 from the current position reports where the file stands without moving it.
  EXPECT_EQ(static_cast<int64_t>(kStoredHeaderSize), [&] {
    int64_t pos = 0;
    EXPECT_DOS_OK(DosSeek(h, 0, DosSeekFrom::kCurrent, &pos));
    return pos;
  }()) << "the position stays at the text";
  DosClose(h);
  // The expected file is the original with three edits: the Attribute byte, all 36 bytes of ToName
  // (9 characters and 27 NULs), and the low byte of NextReply. Byte 189 stays 0 because 77 fits in
  // one byte.
  std::string want = MessageBytes(sample);
  want[186] = static_cast<char>(want[186] | kMsgReceived);
  want.replace(36, 36, std::string("Sam Sysop") + std::string(27, '\0'));
  want[188] = 77;
  EXPECT_EQ(want, ReadHostFile(dir.path + "4.MSG"));
}

// NextReply is the only thing written, and only into a whole header that
// holds 0 and that no other node is linking.
TEST_F(StoredFileTest, NextReplySetInPlaceOnlyWhenFree) {
  auto header_with_next = [](uint16_t next, std::size_t text) {
    std::string bytes(kStoredHeaderSize, 'h');
    bytes[188] = static_cast<char>(next & 0xff);
    bytes[189] = static_cast<char>(next >> 8);
    return bytes + std::string(text, 't');
  };
  struct Case {
    std::string bytes;  // the file; empty = no file
    bool locked;        // another handle holds the lock
    NextReplyUpdate want;
    const char* why;
  } cases[] = {
      {header_with_next(0, 300), false, NextReplyUpdate::kLinked, "a free NextReply"},
      {header_with_next(0, 0), false, NextReplyUpdate::kLinked, "a header without text"},
      {header_with_next(99, 300), false, NextReplyUpdate::kAlreadySet, "a chain kept by the BBS"},
      {std::string(189, 'h'), false, NextReplyUpdate::kNotLinked, "a header cut short"},
      {std::string(100, 'h'), false, NextReplyUpdate::kNotLinked, "a message being written"},
      {header_with_next(0, 300), true, NextReplyUpdate::kNotLinked, "another node links it now"},
      {"", false, NextReplyUpdate::kNotLinked, "no message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The file of the previous case must go first, or the "no message" row would find it.
    std::filesystem::remove(dir.path + "5.MSG");
    if (!c.bytes.empty()) WriteHostFile(dir.path + "5.MSG", c.bytes);
    DosHandle other = kNoHandle;
    if (c.locked) {
      // This handle keeps its lock across the call below, which has to return kNotLinked instead
      // of waiting for it.
      ASSERT_DOS_OK(DosOpen(Dos("5.MSG"), DosAccess::kReadWrite, &other));
      ASSERT_DOS_OK(DosLock(other));
    }
    // The two bytes of 0x1234 differ, so the order on disk is checked as well: 34 at 188, 12 at
    // 189.
    EXPECT_EQ(c.want, SetNextReplyInPlace(Dos("5.MSG"), 0x1234));
    if (other != kNoHandle) DosClose(other);
    if (c.bytes.empty()) {
      EXPECT_FALSE(HostFileExists(dir.path + "5.MSG")) << "nothing is made";
      continue;
    }
    std::string want = c.bytes;
    if (c.want == NextReplyUpdate::kLinked) {
      want[188] = 0x34;
      want[189] = 0x12;
    }
    EXPECT_EQ(want, ReadHostFile(dir.path + "5.MSG"));
  }
  // Reply number 0 is refused even where NextReply is free, since 0 is the value that marks it as
  // free.
  WriteHostFile(dir.path + "5.MSG", header_with_next(0, 10));
  EXPECT_EQ(NextReplyUpdate::kNotLinked, SetNextReplyInPlace(Dos("5.MSG"), 0));
  EXPECT_EQ(header_with_next(0, 10), ReadHostFile(dir.path + "5.MSG"));
}

TEST_F(StoredFileTest, StoreTakesTheFirstFreeNumberAndNeverOverwrites) {
  // In the third row 12 is the highest known number, but 13 and 14 exist by the time of the store,
  // so the message becomes 15.
  struct Case {
    int32_t highest;
    std::vector<std::string> existing;
    int32_t want;
    const char* why;
  } cases[] = {
      {12, {}, 13, "after the highest"},
      {0, {}, 2, "empty area starts at 2"},
      {12, {"13.MSG", "14.MSG"}, 15, "files another node made meanwhile"},
      {12, {"13.msg"}, 14, "a name in lower case is taken too"},
      {12, {"TOLVARN$.T00"}, 13, "another writer's temporary file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(dir.path + "A");
    std::filesystem::create_directories(dir.path + "A");
    // These files hold 4 bytes, less than a header: the name alone makes a number taken, whatever
    // the file contains.
    for (const std::string& name : c.existing) WriteHostFile(dir.path + "A/" + name, "keep");
    int32_t number = 0;
    ASSERT_DOS_OK(StoreNewMessage("C:\\A\\", c.highest, std::string(195, 'm'), &number));
    EXPECT_EQ(c.want, number);
    EXPECT_EQ(std::string(195, 'm'),
              ReadHostFile(dir.path + "A/" + std::to_string(number) + ".MSG"));
    for (const std::string& name : c.existing) {
      EXPECT_EQ("keep", ReadHostFile(dir.path + "A/" + name));
    }
    // Counting the entries catches a leftover under any name. In the last row the other writer's
    // TOLVARN$.T00 is among the existing files and must remain.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path + "A")) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(c.existing.size() + 1, files) << "no temporary file is left";
  }
}

TEST_F(StoredFileTest, StoreInAMissingDirectoryGivesTheCode) {
  int32_t number = 0;
  EXPECT_NE(0, StoreNewMessage("C:\\NOWHERE\\", 0, "x", &number));
  // A failed store leaves the caller's number as it was.
  EXPECT_EQ(0, number);
}

TEST_F(StoredFileTest, StaleTemporaryFilesGoLiveOnesStay) {
  // The second name shows that lower case and the letter f are accepted after the T; TMP does not
  // fit the pattern and stays.
  std::filesystem::create_directories(dir.path + "A");
  WriteHostFile(dir.path + "A/TOLVARN$.T00", "killed writer");
  WriteHostFile(dir.path + "A/tolvarn$.t1f", "killed writer");
  WriteHostFile(dir.path + "A/TOLVARN$.T01", "live writer");
  WriteHostFile(dir.path + "A/TOLVARN$.TMP", "not ours");
  DosHandle live = kNoHandle;
  ASSERT_DOS_OK(DosOpen("C:\\A\\TOLVARN$.T01", DosAccess::kReadWrite, &live));
  // The lock is what tells a live writer from a killed one, so it must be held until the removal
  // has run.
  ASSERT_DOS_OK(DosLock(live));
  RemoveStaleMessageTemps("C:\\A\\");
  EXPECT_FALSE(HostFileExists(dir.path + "A/TOLVARN$.T00"));
  EXPECT_FALSE(HostFileExists(dir.path + "A/tolvarn$.t1f"));
  EXPECT_TRUE(HostFileExists(dir.path + "A/TOLVARN$.T01"));
  EXPECT_TRUE(HostFileExists(dir.path + "A/TOLVARN$.TMP"));
  DosClose(live);
  EXPECT_FALSE(IsMessageTempName("1.MSG"));
  // TOLVARN$.T01 and TOLVARN$.TMP are still in the directory here, and the highest number is 0 all
  // the same.
  EXPECT_EQ(0, HighestMessageNumber("C:\\A\\")) << "no temporary name is a message";
}

}  // namespace
