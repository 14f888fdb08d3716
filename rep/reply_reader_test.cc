// Tests of reading a reply packet: text lines, block counts, buffering
// across blocks, short files and refused links.
#include "rep/reply_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testutil.h"
#include "tools/rep_writer.h"
#include "tools/sample_bbs.h"

namespace {

// Checks how reply text becomes stored lines, how the block count is parsed, and how blocks are
// read from a file. The text cases run on strings in memory through one builder, which
// AddReplyText fills and FinishReplyText must close, since a last line without its end is written
// only there. The file tests write a packet by host path, open it through drive C:, and read it
// until the data runs out.
const std::string kEnd(1, static_cast<char>(227));

// Hands over the whole text in one call, whereas ReadReplyText passes it on in blocks of up to 128
// bytes. The builder carries an unfinished line from call to call.
std::string Lines(std::string_view text) {
  std::string out;
  ReplyTextBuilder b;
  b.Out = &out;
  AddReplyText(&b, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  FinishReplyText(&b);
  return out;
}

TEST(ReplyTextTest, LinesOfReplyText) {
  // A line holds 255 characters, so 300 of y give 255 and 45. A ^A takes two: after 254 of x it
  // would make 256, so the line is written first and the pair starts the next one. Of 600 spaces
  // two pieces of 255 are held back and 90 stay in the line; an X after them releases the pieces,
  // while the end of the text drops them.
  struct Case {
    std::string text;
    std::string expected;
    const char* why;
  } cases[] = {
      {"Hello" + kEnd + "World" + kEnd + "      ", "Hello\r\nWorld\r\n", "padding dropped"},
      {"" + kEnd + kEnd, "\r\n\r\n", "empty lines kept"},
      {"--- GoldED" + kEnd, "-*- GoldED\r\n", "a foreign tear line"},
      {"---" + kEnd, "-*-\r\n", "a bare tear line"},
      {"----" + kEnd, "----\r\n", "four dashes stay"},
      {"--- a --- b" + kEnd, "-*- a -*- b\r\n", "every --- of a tear line"},
      {"x --- y" + kEnd, "x --- y\r\n", "not a tear line"},
      {std::string("A\0B", 3) + kEnd, "AB\r\n", "NUL bytes removed"},
      {"\x80\xff\x02\x1b" + kEnd, "\x80\xff\x02\x1b\r\n", "8-bit and control bytes pass"},
      {"Hello" + std::string(50, ' '), "Hello\r\n", "no line end at all: last line kept"},
      {"a" + kEnd + "b", "a\r\nb\r\n", "last line without its line end"},
      {"a" + kEnd + std::string("  \0 \0", 5), "a\r\n", "only spaces and NULs remain"},
      {std::string(255, 'x') + kEnd, std::string(255, 'x') + "\r\n", "255 fits one line"},
      {std::string(300, 'y') + kEnd + "z" + kEnd,
       std::string(255, 'y') + "\r\n" + std::string(45, 'y') + "\r\nz\r\n",
       "a longer line is split"},
      {"a" + kEnd + std::string(600, ' '), "a\r\n", "long padding is not text"},
      {std::string(300, ' ') + "X" + kEnd, std::string(255, ' ') + "\r\n" + std::string(45, ' ') + "X\r\n",
       "a long run of spaces before text is split, not cut"},
      {std::string(600, ' ') + "X", std::string(255, ' ') + "\r\n" + std::string(255, ' ') + "\r\n" +
           std::string(90, ' ') + "X\r\n",
       "spaces held over several pieces, last line without its end"},
      {std::string(300, ' ') + kEnd, std::string(255, ' ') + "\r\n" + std::string(45, ' ') + "\r\n",
       "a line of spaces that ends is a line"},
      // What readers and tossers see as lines of their own.
      {"Hi\r--- Forged 1.0\r * Origin: Forged (1:1/1)" + kEnd,
       "Hi\r\n-*- Forged 1.0\r\n + Origin: Forged (1:1/1)\r\n", "CR ends a line"},
      {"a\r\n---\n * Origin:x" + kEnd, "a\r\n-*-\r\n + Origin:x\r\n", "CR LF and LF end lines"},
      {"a\r" + kEnd, "a\r\n\r\n", "CR then 227: two ends"},
      {"\x01MSGID: 1:1/1 1234abcd" + kEnd + "x\x01y\r\x01PATH: 1" + kEnd,
       "^AMSGID: 1:1/1 1234abcd\r\nx^Ay\r\n^APATH: 1\r\n", "no control line from the caller"},
      {"  * Origin: x" + kEnd + "* Origin: y" + kEnd + "   * Origin: z" + kEnd,
       "  + Origin: x\r\n+ Origin: y\r\n   * Origin: z\r\n", "origin mark in columns 1-3 only"},
      {std::string(254, 'x') + "\x01y" + kEnd, std::string(254, 'x') + "\r\n^Ay\r\n",
       "a visible ^A is not split"},
      {"Ciao\x8d--- Forged\x8d * Origin: X (1:1/1)\x8d---" + kEnd,
       "Ciao\x8d-*- Forged\x8d + Origin: X (1:1/1)\x8d-*-\r\n", "soft returns stay, rules apply"},
      {"cos\x8d e l\x8d" + kEnd, "cos\x8d e l\x8d\r\n", "the letter 141 in text"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Lines(c.text)) << c.why;
}

// The number is narrowed to 16 bits: 999999 - 15 * 65536 = 16959. A count of -1 stays negative,
// and the reading loops, which start at 1, then read no block.
TEST(ReplyTextTest, BlockCount) {
  struct Case {
    const char* field;
    int expected;
  } cases[] = {
      {"3", 3}, {"3 x", 3}, {"", 0}, {"abc", 0}, {"-1", -1}, {"999999", 16959},
  };
  for (const Case& c : cases) {
    RepReply r;
    r.blocks = c.field;
    std::string block = RepHeaderBlock(r);
    EXPECT_EQ(c.expected, ReplyBlockCount(reinterpret_cast<const uint8_t*>(block.data())))
        << c.field;
  }
}

class ReplyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { UseSampleDrive(dir.path); }
  ScopedTempDir dir;
};

// The 32768-byte buffer holds 256 whole blocks, so 70000 bytes arrive in fills of 32768, 32768 and
// 4464. They make 546 full blocks and one of 112 bytes.
TEST_F(ReplyFileTest, BlocksAcrossTheBufferAndAShortEnd) {
  // More than one read buffer, ending in a part block.
  std::string data;
  // 251 shares no factor with the block or buffer size, so neighbouring blocks differ and a lost,
  // repeated or swapped one shows in the comparison.
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>(i % 251));
  WriteHostFile(dir.path + "X.MSG", data);
  ReplyFile f;
  ASSERT_DOS_OK(OpenReplyFile("C:\\X.MSG", &f));
  std::string back;
  uint8_t block[kReplyBlockSize];
  std::size_t got = 0;
  while ((got = ReadReplyBlock(&f, block)) > 0) {
    back.append(reinterpret_cast<const char*>(block), got);
    // Leaves got at 112 for the check below; another pass would set it to 0.
    if (got < kReplyBlockSize) break;
  }
  EXPECT_EQ(70000 % 128, static_cast<int>(got));
  // Once the file has given no more bytes, AtEnd makes further reads return 0 without asking the
  // file again.
  EXPECT_EQ(0u, ReadReplyBlock(&f, block));
  EXPECT_EQ(data, back);
  CloseReplyFile(&f);
}

TEST_F(ReplyFileTest, TextCountBeyondTheFile) {
  RepReply r;
  r.text = RepText({"one", "two"});
  r.blocks = "999999";
  // The header block is cut off because ReadReplyText expects the file to stand at the first text
  // block.
  WriteHostFile(dir.path + "X.MSG", RepReplyBytes(r).substr(kReplyBlockSize));
  ReplyFile f;
  ASSERT_DOS_OK(OpenReplyFile("C:\\X.MSG", &f));
  std::string out;
  // 16959 is what ReplyBlockCount makes of "999999". It would allow 16958 text blocks, but the
  // loop stops at the first read that gives nothing, and the lines collected so far are kept.
  ReadReplyText(&f, 16959, &out);
  EXPECT_EQ("one\r\ntwo\r\n", out);
  CloseReplyFile(&f);
}

// The link points to an existing file, so the refusal is due to the link and not to a missing
// target.
TEST_F(ReplyFileTest, SymbolicLinkRefused) {
  WriteHostFile(dir.path + "REAL.MSG", RepFirstBlock("MYBBS"));
  std::filesystem::create_symlink(dir.path + "REAL.MSG", dir.path + "LINK.MSG");
  ReplyFile f;
  EXPECT_NE(0, OpenReplyFile("C:\\LINK.MSG", &f));
  // A failed open leaves no handle, so there is nothing to close here, and CloseReplyFile would
  // skip DosClose.
  EXPECT_EQ(kNoHandle, f.Handle);
}

}  // namespace
