// Tests of MESSAGES.DAT output: the producer block, header fields, dates,
// line handling and the splitting of long messages into parts.
#include "qwk/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/opus_files.h"
#include "core/settings.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// Checks the packet's message file by its bytes: the fixture writes a sample message to disk,
// converts it, and hands the finished file back as one string. The tests cut that string into
// 128-byte blocks and compare fields, text and block counts with expected values. A notice
// function collects the header block numbers of further parts in a namespace vector, and the
// splitting tests hold these against the positions that follow from the Blocks fields. Settings
// and the caller's privilege are globals, so a test whose cases vary them sets them before each
// conversion.
const char kNl = '\xe3';  // the default line end, byte 227

// FurtherPartNotice is a plain function pointer without a context argument, so the callback has to
// leave its numbers in a variable outside the fixture.
std::vector<uint32_t> further_blocks;
void NoteFurther(uint32_t block) { further_blocks.push_back(block); }

class BlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    further_blocks.clear();
    // Saved before the change of directory. The change itself is needed because BeginMessagesFile
    // creates its file in the current directory and Convert opens 7.MSG by its bare name.
    old_dir_ = DosCurrentDir();
    ASSERT_DOS_OK(DosChangeDir(dir_.path));
  }
  // Steps out of the directory while dir_ still exists; the fixture's members are destroyed only
  // after TearDown.
  void TearDown() override { (void)DosChangeDir(old_dir_); }

  // Converts one message as the scan does and gives the whole MESSAGES.DAT.
  std::string Convert(const SampleMessage& m, uint16_t area = 1) {
    WriteHostFile(dir_.path + "7.MSG", MessageBytes(m));
    DosHandle h = kNoHandle;
    EXPECT_DOS_OK(DosOpen("7.MSG", DosAccess::kReadWrite, &h));
    StoredMessage header;
    // Has to come before ConvertMessage, which expects the handle to stand just after the message
    // header.
    EXPECT_TRUE(ReadStoredHeader(h, &header));
    BeginMessagesFile();
    // BeginMessagesFile left the number at 1, the producer block. The increment makes it 2, the
    // first part's header block, as ConvertMessage requires.
    ++BlockNumber;
    ConvertMessage(h, header, "7", area, NoteFurther);
    // ConvertMessage has closed h, but output may still sit in the packet buffer. Closing the
    // writer puts it on disk, so the file can be read back only after this.
    EndMessagesFile();
    return ReadHostFile(dir_.path + "MESSAGES.DAT");
  }

  ScopedTempDir dir_;
  std::string old_dir_;
};

SampleMessage WithText(std::string text) {
  SampleMessage m;
  m.text = std::move(text);
  return m;
}

// The offset counts from the start of a header block, so a caller first cuts that block out of the
// file.
std::string Field(const std::string& block, std::size_t offset, std::size_t width) {
  return block.substr(offset, width);
}

// The text of the one part in file (after producer and header blocks):
// checks that everything after the expected text is spaces.
void ExpectOnlyPartText(const std::string& file, const std::string& expected,
                        const std::string& why) {
  // 256 is the producer block plus one header block. substr throws beyond the end, so a shorter
  // file has to stop here; the assertion leaves only this helper, and a caller's loop goes on with
  // its next case.
  ASSERT_GE(file.size(), 256u) << why;
  std::string text = file.substr(256);
  EXPECT_EQ(expected, text.substr(0, expected.size())) << why;
  // The min keeps the unsigned subtraction and the offset in range when the text is shorter than
  // expected; such a text then fails as a mismatch above instead of throwing here.
  EXPECT_EQ(std::string(text.size() - std::min(text.size(), expected.size()), ' '),
            text.substr(std::min(text.size(), expected.size())))
      << why;
}

TEST_F(BlocksTest, ProducerBlockIsFirst) {
  std::string file = Convert(WithText(""));
  std::string producer = file.substr(0, 128);
  EXPECT_EQ("Produced By Tolvarn 1.7  - QWK Mail Door for Opus-CBCS 1.7x, ",
            producer.substr(0, 61));
  EXPECT_EQ(128u, ProducerBlockText().size());
}

TEST_F(BlocksTest, EmptyMessageTakesTwoBlocks) {
  std::string file = Convert(WithText(""));
  // Producer block 1, header block 2 and text block 3, which is all spaces. The Blocks field
  // counts the header with the text and so reads 2, while BlockNumber ends at 3, the last block
  // written.
  ASSERT_EQ(3u * 128, file.size());
  EXPECT_EQ("2     ", Field(file.substr(128, 128), kQwkBlocks, 6));
  EXPECT_EQ(std::string(128, ' '), file.substr(256));
  EXPECT_EQ(3u, BlockNumber);
}

TEST_F(BlocksTest, HeaderFieldByField) {
  SampleMessage m = WithText("x\r");
  // Sender and subject are longer than their 25-byte fields, so the expected texts show where they
  // are cut. Both names come out in upper case; the subject keeps its case.
  m.from = "A Very Long Sender Name Of Thirty";
  m.to = "john doe";
  m.subject = "Mixed Case Subject Cut Here At 25";
  m.written_date = PackDosDate(2000, 1, 1);
  m.written_time = PackDosTime(0, 0, 0);
  m.reply_to = 0;
  m.attributes = kMsgPrivate | kMsgReceived;
  std::string h = Convert(m, 300).substr(128, 128);
  EXPECT_EQ('+', h[kQwkStatus]);
  EXPECT_EQ("7      ", Field(h, kQwkNumber, 7));
  EXPECT_EQ("01-01-00", Field(h, kQwkDate, 8));
  EXPECT_EQ("00:00", Field(h, kQwkTime, 5));
  EXPECT_EQ("JOHN DOE                 ", Field(h, kQwkTo, 25));
  EXPECT_EQ("A VERY LONG SENDER NAME O", Field(h, kQwkFrom, 25));
  EXPECT_EQ("Mixed Case Subject Cut He", Field(h, kQwkSubject, 25));
  EXPECT_EQ(std::string(12, ' '), Field(h, kQwkPassword, 12));
  EXPECT_EQ("0       ", Field(h, kQwkReference, 8));
  EXPECT_EQ("2     ", Field(h, kQwkBlocks, 6));
  EXPECT_EQ('\xe1', h[kQwkActive]);
  // The low byte comes first: 300 = 1 * 256 + 44.
  EXPECT_EQ(44, static_cast<uint8_t>(h[kQwkConference]));  // 300 = 0x012c
  EXPECT_EQ(1, static_cast<uint8_t>(h[kQwkConference + 1]));
  // Takes in the two LogicalNumber bytes and the NetTag byte, offsets 125 to 127; QwkHeader has no
  // member for them, so they stay spaces.
  EXPECT_EQ("   ", Field(h, kQwkLogicalNumber, 3));

  QwkHeader decoded;
  DecodeQwkHeader(reinterpret_cast<const uint8_t*>(h.data()), &decoded);
  EXPECT_EQ("JOHN DOE                 ", decoded.To.str());
  EXPECT_EQ(300, decoded.Conference);
}

TEST_F(BlocksTest, StatusFromAttribute) {
  static const struct {
    uint16_t attributes;
    char status;
  } kCases[] = {
      {0, ' '},
      {kMsgPrivate, '*'},
      {kMsgReceived, '-'},
      {kMsgPrivate | kMsgReceived, '+'},
  };
  for (const auto& c : kCases) {
    StoredMessage m;
    m.Attribute = c.attributes;
    EXPECT_EQ(c.status, MessageQwkHeader(m, "1", 1).Status) << c.attributes;
  }
}

TEST(QwkDateTimeTest, Forms) {
  // In the day form the time starts at offset 11; in the weekday form day, month and year lie 4
  // further on and the time starts at 14. A nine-character text ends before offset 11, so the time
  // is only a colon between spaces. Midnight packs to a zero time word, so the first case shows
  // that a written stamp with a zero time still counts as set. Cases with both words zero fall
  // back to the text.
  static const struct {
    const char* date_time;
    uint16_t written_date, written_time;
    const char* date;
    const char* time;
    const char* why;
  } kCases[] = {
      {"", PackDosDate(2000, 1, 1), PackDosTime(0, 0, 0), "01-01-00", "00:00", "written date"},
      {"", PackDosDate(1999, 12, 31), PackDosTime(23, 59, 58), "12-31-99", "23:59", "1999"},
      {"01 Jan 86  02:34:56", 0, 0, "01-01-86", "02:34", "day form"},
      {" 1 Jan 86  02:34:56", 0, 0, "01-01-86", "02:34", "day form, space before day"},
      {"Wed  1 Jan 86 02:34", 0, 0, "01-01-86", "02:34", "weekday form"},
      {"15 Nov 93  10:11:12", 0, 0, "11-15-93", "10:11", "eleventh month"},
      {"15 Dec 93  10:11:12", 0, 0, "12-15-93", "10:11", "december"},
      {"15 Xyz 93  10:11:12", 0, 0, "12-15-93", "10:11", "unknown month is 12"},
      {"15 jan 93  10:11:12", 0, 0, "12-15-93", "10:11", "case counts"},
      {"01 Jan 86", 0, 0, "01-01-86", "  :  ", "short text leaves spaces"},
  };
  for (const auto& c : kCases) {
    StoredMessage m;
    SetFieldText(&m.DateTime, c.date_time);
    m.DateWritten = {c.written_date, c.written_time};
    std::string date, time;
    QwkDateTime(m, &date, &time);
    EXPECT_EQ(c.date, date) << c.why;
    EXPECT_EQ(c.time, time) << c.why;
  }
}

TEST_F(BlocksTest, TextLines) {
  const std::string letters100(100, 'x');
  // 100 characters. The 79-column limit falls after 29 of the b's; wrapping after the space gives
  // those 29 back to begin the next line, which the remaining 21 complete to 50.
  std::string spaced = std::string(49, 'a') + " " + std::string(50, 'b');  // space at column 50
  // A last line without a line end still gets one in the output, as "onetwo" shows. Byte 1 in
  // column 3 drops the whole line, while in column 10 it becomes the two characters "^A". Showing
  // kludge lines takes both the setting and a privilege of 176: 175 with the setting on drops
  // them, and so does 200 with it off.
  static const struct {
    const char* why;
    std::string text;
    uint8_t privilege;
    bool show_kludges;
    std::string expected;
  } kCases[] = {
      {"two words", "one\rtwo\r", 10, false, std::string("one") + kNl + "two" + kNl},
      {"CR LF same as CR", "one\r\ntwo\r\n", 10, false, std::string("one") + kNl + "two" + kNl},
      {"LF only is one line", "one\ntwo\n", 10, false, std::string("onetwo") + kNl},
      {"NUL skipped", std::string("o\0ne\r", 5), 10, false, std::string("one") + kNl},
      {"soft return", "one\x8dtwo", 10, false, std::string("one") + kNl + "two" + kNl},
      {"empty lines kept", "\r\rx\r", 10, false, std::string(1, kNl) + kNl + "x" + kNl},
      {"79 columns then CR", std::string(79, 'y') + "\r", 10, false,
       std::string(79, 'y') + kNl},
      {"100 letters no space", letters100, 10, false,
       std::string(79, 'x') + kNl + std::string(21, 'x') + kNl},
      {"wrap after last space", spaced, 10, false,
       std::string(49, 'a') + " " + kNl + std::string(50, 'b') + kNl},
      {"kludge dropped", "\x01MSGID: 1\rHi\r", 10, false, std::string("Hi") + kNl},
      {"kludge dropped without SHOW", "\x01MSGID: 1\rHi\r", 200, false, std::string("Hi") + kNl},
      {"kludge shown", "\x01MSGID: 1\rHi\r", 176, true,
       std::string("^AMSGID: 1") + kNl + "Hi" + kNl},
      {"kludge dropped below 176", "\x01MSGID: 1\rHi\r", 175, true, std::string("Hi") + kNl},
      {"kludge in column 3", "ab\x01X\rHi\r", 10, false, std::string("Hi") + kNl},
      {"byte 1 in column 10", "123456789\x01x\x01\r", 10, false,
       std::string("123456789^Ax^A") + kNl},
      {"origin ends the text", "Hi\r * Origin: Here (1:2/3)\rSEEN-BY: 1\r\x01PATH: 1\r", 10,
       false, std::string("Hi") + kNl + " * Origin: Here (1:2/3)" + kNl},
      {"origin with kludges shown", "Hi\r * Origin: X\rSEEN-BY: 1\r\x01PATH: 1\r", 200, true,
       std::string("Hi") + kNl + " * Origin: X" + kNl + "SEEN-BY: 1" + kNl + "^APATH: 1" + kNl},
      {"origin in column 4 is text", "Hi\r   * Origin: X\rmore\r", 10, false,
       std::string("Hi") + kNl + "   * Origin: X" + kNl + "more" + kNl},
  };
  for (const auto& c : kCases) {
    // Both globals are written for every case, so none inherits the values of the case before it.
    Config.ShowKludges = c.show_kludges;
    BbsUser.Raw[kUserPrivilege] = c.privilege;
    ExpectOnlyPartText(Convert(WithText(c.text)), c.expected, c.why);
  }
}

// A line end or skipped byte in every column of the first words of a line
// (the reader takes the text eight bytes at a time).
TEST_F(BlocksTest, SpecialBytesInEveryColumn) {
  // Columns 0 to 19 cover all eight places of the first two words and run into a third. The
  // longest line is 19 + 11 = 30 characters, far below 79, so wrapping cannot blur the result.
  for (std::size_t column = 0; column < 20; ++column) {
    const std::string before(column, 'x');
    for (char special : {'\r', '\x8d', '\n', '\0'}) {
      const bool ends = special == '\r' || special == '\x8d';
      // Adding a char appends exactly one byte, even a NUL, which would end the text if it came
      // from a C string.
      std::string text = before + special + "yz abcdefgh\r";
      std::string expected = ends ? before + kNl + "yz abcdefgh" + kNl : before + "yz abcdefgh" + kNl;
      ExpectOnlyPartText(Convert(WithText(text)), expected,
                         "byte " + std::to_string(static_cast<uint8_t>(special)) + " in column " +
                             std::to_string(column));
    }
  }
}

TEST_F(BlocksTest, BlocksCountsTheSpareBlockOfSpaces) {
  // Blocks is (128 + 1 + text bytes) / 128 + 1 in whole numbers. For 126 bytes that is 255 / 128 +
  // 1 = 2, for 127 it is 256 / 128 + 1 = 3: the text alone would still fit one block, but a second
  // one of spaces follows.
  static const struct {
    std::size_t text_bytes;
    const char* blocks;
  } kCases[] = {{0, "2     "}, {126, "2     "}, {127, "3     "}, {128, "3     "}, {254, "3     "},
                {255, "4     "}};
  for (const auto& c : kCases) {
    // Lines of 62 characters plus the line end make up the byte count.
    std::string text;
    std::size_t bytes = 0;
    // A CR becomes one line end byte, so the input has the length of the output. 255 bytes are
    // four lines of 63, together 252, and a rest of "zz" with its CR; a rest of 1, as for 127, is
    // just an empty line.
    while (bytes + 63 <= c.text_bytes) {
      text += std::string(62, 'z') + "\r";
      bytes += 63;
    }
    if (bytes < c.text_bytes) text += std::string(c.text_bytes - bytes - 1, 'z') + "\r";
    std::string file = Convert(WithText(text));
    std::string blocks = Field(file.substr(128, 128), kQwkBlocks, 6);
    EXPECT_EQ(c.blocks, blocks) << c.text_bytes;
    // The extra 128 bytes are the producer block, which no Blocks field counts.
    EXPECT_EQ(128 + 128 * static_cast<std::size_t>(std::stoi(blocks)), file.size())
        << c.text_bytes;
  }
}

// Both ends are included, and the last line has its line end too.
std::string NumberedLines(int first, int last) {
  std::string s;
  for (int i = first; i <= last; ++i) s += "line " + std::to_string(i) + kNl;
  return s;
}

TEST_F(BlocksTest, LongMessageSplitsIntoThreeParts) {
  std::string text;
  for (int i = 1; i <= 130; ++i) text += "line " + std::to_string(i) + "\r";
  std::string file = Convert(WithText(text));

  const std::string to = std::string(1, kNl) + ">>> Continued to next message." + kNl + kNl;
  const std::string from =
      std::string(1, kNl) + ">>> Continued from previous message." + kNl + kNl;
  // A part takes 61 message lines, and the continuation notices do not count towards them: 61 + 61
  // + 8 = 130.
  const std::string expected[3] = {NumberedLines(1, 61) + to, from + NumberedLines(62, 122) + to,
                                   from + NumberedLines(123, 130)};
  // Asserted, not merely expected, because the loop below indexes the vector.
  ASSERT_EQ(2u, further_blocks.size());
  uint32_t header_block = 2;
  for (int part = 0; part < 3; ++part) {
    // The first part is not announced, so part n belongs to entry n - 1; the entries here are 8
    // and 14.
    if (part > 0) {
      EXPECT_EQ(header_block, further_blocks[part - 1]) << part;
    }
    std::string header = file.substr((header_block - 1) * 128, 128);
    EXPECT_EQ("7      ", Field(header, kQwkNumber, 7)) << part;
    EXPECT_EQ("ALL", Field(header, kQwkTo, 3)) << part;
    EXPECT_EQ("JOHN DOE", Field(header, kQwkFrom, 8)) << part;
    EXPECT_EQ("Hello", Field(header, kQwkSubject, 5)) << part;
    uint32_t blocks = static_cast<uint32_t>(std::stoul(Field(header, kQwkBlocks, 6)));
    // For the first part, 9 lines of 7 bytes and 52 of 8 make 479, and the notice adds 33, giving
    // 512. (129 + 512) / 128 + 1 = 6 blocks, although 512 bytes fill exactly four text blocks; the
    // fifth is spare. The next header is therefore block 2 + 6 = 8.
    EXPECT_EQ((128 + 1 + expected[part].size()) / 128 + 1, blocks) << part;
    std::string body = file.substr(header_block * 128, (blocks - 1) * 128);
    EXPECT_EQ(expected[part], body.substr(0, expected[part].size())) << part;
    header_block += blocks;
  }
  // After the loop header_block is the first number not used, 16 here, so 15 blocks were written.
  EXPECT_EQ(header_block - 1, BlockNumber);
  EXPECT_EQ((header_block - 1) * 128, file.size());
}

TEST_F(BlocksTest, LineLimitsAndLargeParts) {
  // 220 lines of expanded control bytes give parts far beyond the usual
  // 17728-byte part; nothing may be lost or overwritten.
  std::string kludge_line = "1234" + std::string(75, '\x01') + "\r";
  static const struct {
    uint8_t max_lines;
    int lines;
    bool kludges;
    std::size_t parts;
  } kCases[] = {
      {255, 300, false, 1},  // no split at all
      {254, 220, true, 1},
      {0, 3, false, 3},      // one line per part
      {60, 61, false, 1},    // a part holds MAXLINES + 1 lines, and no empty
      {60, 62, false, 2},    // continuation part follows the last one
      {60, 122, false, 2},
  };
  for (const auto& c : kCases) {
    Config.MaxLines = c.max_lines;
    // SetUp empties the vector once per test, not per case, and the part count below is its size
    // plus one.
    further_blocks.clear();
    std::string text;
    for (int i = 0; i < c.lines; ++i) text += c.kludges ? kludge_line : "plain line\r";
    std::string file = Convert(WithText(text));
    EXPECT_EQ(c.parts, further_blocks.size() + 1) << int(c.max_lines) << " " << c.lines;
    // Walk the parts by their Blocks fields: they must tile the file.
    std::size_t block = 2, parts = 0, carets = 0;
    // block is the 1-based number of the next header. A wrong Blocks value would misplace the
    // headers after it, and a last part reaching past the end fails the equality after the loop.
    while ((block - 1) * 128 < file.size()) {
      std::string header = file.substr((block - 1) * 128, 128);
      std::size_t blocks = std::stoul(Field(header, kQwkBlocks, 6));
      std::string body = file.substr(block * 128, (blocks - 1) * 128);
      // Writing the bound as i + 1 avoids an unsigned underflow for an empty body; each "^A" pair
      // adds 1.
      for (std::size_t i = 0; i + 1 < body.size(); ++i) carets += body[i] == '^' && body[i + 1] == 'A';
      block += blocks;
      ++parts;
    }
    EXPECT_EQ((block - 1) * 128, file.size());
    EXPECT_EQ(c.parts, parts);
    if (c.kludges) {
      // 75 * 220 = 16500 pairs; a smaller sum means that text was lost between blocks or
      // overwritten.
      EXPECT_EQ(75u * c.lines, carets);
    }
  }
}

}  // namespace
