// Tests of the reply conference, addresses, MSGID, tear and origin lines
// and the echomail log.
#include "rep/reply_lines.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/settings.h"
#include "tests/test_clock.h"
#include "tests/testutil.h"
#include "tools/rep_writer.h"
#include "tools/sample_bbs.h"

namespace {

class ReplyLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSampleDrive(dir.path);
    ResetSettings();
    Config.SystemAddress = {2, 250, 100, 0};
    Config.SystemName = "Sample BBS";
    UseTestTicks();
  }
  void TearDown() override { UseHostTicks(); }
  ScopedTempDir dir;
};

TEST(ReplyConferenceTest, CrossCheckWithNumber) {
  struct Case {
    uint8_t low, high;
    const char* number;
    uint16_t expected;
    const char* why;
    bool nul_filled = false;  // Number filled with NULs instead of spaces
  } cases[] = {
      {5, 32, "7", 5, "space in the high byte, Number is another number"},
      {5, 32, "7", 5, "Number ends at its first NUL", true},
      {5, 32, "8197", 8197, "Number agrees with the 16-bit value"},
      {5, 32, "abc", 8197, "Number is not a number"},
      {5, 32, "", 8197, "Number is all spaces"},
      {5, 0, "7", 5, "high byte 0: the 16-bit value"},
      {44, 1, "7", 300, "high byte not a space"},
  };
  for (const Case& c : cases) {
    RepReply r;
    r.number = c.number;
    std::string block = RepHeaderBlock(r);
    if (c.nul_filled) {
      // Number is bytes 1 to 7 of the block. For "7" this clears bytes 2 to 7 and leaves the digit
      // at byte 1.
      for (std::size_t i = 1 + std::strlen(c.number); i < 8; ++i) block[i] = '\0';
    }
    // Set after the block is built, replacing the conference bytes the writer put there.
    block[123] = static_cast<char>(c.low);
    block[124] = static_cast<char>(c.high);
    // Low 5 and high 32 make 32 * 256 + 5 = 8197, but 32 is also a space. A valid Number other
    // than 8197 shows that the space is filler, and the result is 5. Low 44 and high 1 make 300,
    // whatever Number says.
    EXPECT_EQ(c.expected, ReplyConference(reinterpret_cast<const uint8_t*>(block.data())))
        << c.why;
  }
}

TEST_F(ReplyLinesTest, AddressText) {
  struct Case {
    NetAddress area;
    const char* expected;
  } cases[] = {
      {{0, 0, 0, 0}, "2:250/100.0"},
      {{2, 201, 5, 0}, "2:201/5.0"},
      {{0, 201, 5, 1}, "2:201/5.1"},  // no zone: the system's
      {{3, 0, 9, 0}, "2:250/100.0"},  // no net: the system's address
  };
  for (const Case& c : cases) {
    MessageArea area;
    area.AreaAddress = c.area;
    EXPECT_EQ(c.expected, AddressText(area)) << c.expected;
  }
}

TEST_F(ReplyLinesTest, MsgIdSerialHoldsDayAndTicks) {
  MessageArea area;
  TestTicks.SinceMidnight = 0x12345;
  // Day 15 is 0f in the top byte, and the ticks 0x12345 are padded to the six digits 012345.
  EXPECT_EQ("\x01MSGID: 2:250/100.0 0f012345", MsgIdLine(area, 15));
  std::string first = MsgIdLine(area, 15);
  TestTicks.SinceMidnight += 1;
  EXPECT_NE(first, MsgIdLine(area, 15));
}

TEST_F(ReplyLinesTest, TearLine) {
  EXPECT_EQ("--- Opus-CBCS 1.7x via Tolvarn 1.7 ", TearLine());
  Config.AlterTearLine = true;
  EXPECT_EQ("-*- Opus-CBCS 1.7x via Tolvarn 1.7 ", TearLine());
}

TEST_F(ReplyLinesTest, OriginSources) {
  MessageArea area;
  area.AreaAddress = {2, 201, 5, 0};
  WriteHostFile(dir.path + "A/ORIGIN", std::string(60, 'x') + "\r\nsecond line\r\n");
  WriteHostFile(dir.path + "B/ORIGIN", "");
  // Makes directory C exist without an ORIGIN file, so that opening it fails and the fallbacks are
  // used.
  WriteHostFile(dir.path + "C/keep", "");
  struct Case {
    const char* directory;
    const char* own;
    std::string text;
    const char* why;
  } cases[] = {
      {"C:\\A\\", "Own origin", std::string(50, 'x'), "ORIGIN file first, cut to 50"},
      {"C:\\B\\", "Own origin", "", "an empty ORIGIN file gives an empty text"},
      {"C:\\C\\", "Own origin", "Own origin", "no file: the area's own origin"},
      {"C:\\C\\", "", "Sample BBS", "no file, no own origin: the BBS's name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(" * Origin: " + c.text + " (2:201/5.0)", OriginLine(area, c.directory, c.own))
        << c.why;
  }
}

TEST_F(ReplyLinesTest, EchoLogOncePerTagWithFlag) {
  std::string log = dir.path + "ECHO.LOG";
  Config.EchoLogFile = "C:\\ECHO.LOG";
  EchoLogAdd("FIDONEWS");
  EXPECT_EQ("FIDONEWS\r\n", ReadHostFile(log));
  EXPECT_EQ(1, BbsUser.EchoFlags());

  // Clears the bit the first call set; otherwise the check below could not tell whether the second
  // call set it again.
  BbsUser.SetEchoFlags(0);
  EchoLogAdd("FIDONEWS");
  EXPECT_EQ("FIDONEWS\r\n", ReadHostFile(log));
  EXPECT_EQ(0, BbsUser.EchoFlags()) << "a tag already there leaves the flags alone";

  EchoLogAdd("TOLVARN_SUPPORT");
  EXPECT_EQ("FIDONEWS\r\nTOLVARN_SUPPORT\r\n", ReadHostFile(log));
  EXPECT_EQ(1, BbsUser.EchoFlags());
}

TEST_F(ReplyLinesTest, EchoLogLastLineWithoutLineEnd) {
  std::string log = dir.path + "ECHO.LOG";
  WriteHostFile(log, "OTHER");
  Config.EchoLogFile = "C:\\ECHO.LOG";
  EchoLogAdd("OTHER");
  // A last line without a line end still counts as a match, and a match leaves the file as it is.
  // Only a new tag, as below, first closes the open line with CR LF.
  EXPECT_EQ("OTHER", ReadHostFile(log));
  EchoLogAdd("NEW");
  EXPECT_EQ("OTHER\r\nNEW\r\n", ReadHostFile(log));
}

TEST_F(ReplyLinesTest, EchoLogNullWritesNothing) {
  Config.EchoLogFile = "NULL";
  EchoLogAdd("FIDONEWS");
  EXPECT_FALSE(HostFileExists(dir.path + "NULL"));
  EXPECT_EQ(0, BbsUser.EchoFlags());
}

}  // namespace
