// Tests of the colour-tag translation for the three terminal kinds.
#include "ui/tags.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kEsc = "\x1b";
// Spelled out rather than taken from the keyword table, so a changed byte there fails the test.
// Like kEsc it must stand above kCases, whose initialisers read both: objects in one source file
// are initialised in order of definition.
const std::string kAnsiCls = "\x1b[H\x1b\x1b[0;30;36m\x1b[2J\x1b[J";

struct TagCase {
  const char* input;
  std::string plain, ansi, avatar;
  const char* why;
};

// Builds a string from byte values. Numbers avoid a trap of hex escapes, which swallow following
// hex digits: "\x04c" is one escape, not byte 4 and the letter c.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Each row gives one input and its result per mode. For "[lightcyan on blue]" ANSI finds 14 and 4,
// hence bold, 30 + 6 = 36 and 44, while AVATAR finds 11 and 1, hence 1 * 16 + 11 = 0x1B. An
// unknown ANSI name leaves its number empty but keeps the semicolon; AVATAR puts in its default
// instead.
const TagCase kCases[] = {
    {"[cyan on black]", "", kEsc + "[0;40;36m", Bytes({0x16, 0x01, 0x03}), "dark foreground"},
    {"[yellow on black]", "", kEsc + "[0;1;40;33m", Bytes({0x16, 0x01, 0x0E}), "light foreground is bold"},
    {"[Black on LightGrey]", "", kEsc + "[0;47;30m", Bytes({0x16, 0x01, 0x70}), "grey background"},
    {"[lightcyan on blue]", "", kEsc + "[0;1;44;36m", Bytes({0x16, 0x01, 0x1B}), "tables differ"},
    {"[LightRed on LightGrey]", "", kEsc + "[0;1;47;31m", Bytes({0x16, 0x01, 0x7C}), "mixed case"},
    {"[cls]", "\x0c", kAnsiCls, "\x0c", "the 21-byte ANSI clear"},
    {"[blink]", "", kEsc + "[5m", Bytes({0x16, 0x02}), "blink"},
    {"[home]", "\r\n", kEsc + "[1;1f", Bytes({0x16, 0x08, 0x01, 0x01}), "home"},
    {"[NewLine]", "\r\n", "\r\n", "\r\n", "line end in every mode"},
    {"[clreol]", "", kEsc + "[2K", Bytes({0x16, 0x07, 0x16, 0x07}), "AVATAR clreol twice"},
    {"[cls][blink][clreol]", "\x0c", kAnsiCls + kEsc + "[5m" + kEsc + "[2K",
     Bytes({0x0c, 0x16, 0x02, 0x16, 0x07, 0x16, 0x07}), "plain drops blink/clreol after cls"},
    {"[[Q]uit", "[Q]uit", "[Q]uit", "[Q]uit", "doubled bracket"},
    {"[ENTER]", "[ENTER]", "[ENTER]", "[ENTER]", "E is no tag letter"},
    {"[x]", "[x]", "[x]", "[x]", "one-character name"},
    {"[lightgreen]", "", "", "", "unknown keyword gives nothing"},
    {"ab[", "ab[", "ab[", "ab[", "trailing bracket kept"},
    {"a]b[red on black]c", "a]bc", "a]b" + kEsc + "[0;40;31mc", "a]b" + Bytes({0x16, 0x01, 0x04}) + "c",
     "earlier ] is ordinary"},
    {"[Blue on Pink]", "", kEsc + "[0;;34m", Bytes({0x16, 0x01, 0x01}), "unknown background name"},
    {"[H on black]", "", kEsc + "[0;40;m", Bytes({0x16, 0x01, 0x07}), "unknown name is no command"},
    {"[2J on 5]", "[2J on 5]", "[2J on 5]", "[2J on 5]", "digits start no tag"},
    {"[r]", "[r]", "[r]", "[r]", "name of one character"},
    {"[Red black]", "", kEsc + "[0;40;m", Bytes({0x16, 0x01, 0x07}), "no \" ON \": empty foreground"},
};

// EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message names the
// row by its input and reason.
TEST(TranslateTagsTest, WorkedResultsInEveryMode) {
  for (const TagCase& c : kCases) {
    EXPECT_EQ(c.plain, TranslateTags(c.input, kOutputPlain)) << c.input << " (" << c.why << ")";
    EXPECT_EQ(c.ansi, TranslateTags(c.input, kOutputAnsi)) << c.input << " (" << c.why << ")";
    EXPECT_EQ(c.avatar, TranslateTags(c.input, kOutputAvatar)) << c.input << " (" << c.why << ")";
  }
}

// Compares two spellings with each other only; the exact bytes are pinned by kCases.
TEST(TranslateTagsTest, CaseOfNamesDoesNotMatter) {
  for (uint8_t mode : {1, 2, 3}) {
    EXPECT_EQ(TranslateTags("[Lightgreen on black]", mode), TranslateTags("[LIGHTGREEN ON BLACK]", mode));
  }
}

TEST(TranslateTagsTest, BracketTooFarAwayIsNoTag) {
  // "]" 34 characters after "[" still closes a tag; 35 does not.
  std::string name33 = "Red on Black" + std::string(21, 'x');
  std::string name34 = name33 + "x";
  // The name is 12 + 21 = 33 characters. Its background is unknown, but plain mode gives nothing
  // for any colour tag, so an empty result shows that the brackets were read as a tag. One more
  // character and the whole input comes back.
  EXPECT_EQ("", TranslateTags("[" + name33 + "]", kOutputPlain));
  EXPECT_EQ("[" + name34 + "]", TranslateTags("[" + name34 + "]", kOutputPlain));
}

// Tries a mode on either side of the valid range. Doubled brackets are no tags, so four still
// become two.
TEST(TranslateTagsTest, OtherModesDropEveryTag) {
  EXPECT_EQ("ab[[", TranslateTags("a[cls]b[[[[", 0));
  EXPECT_EQ("ab", TranslateTags("a[red on black]b[home]", 4));
}

TEST(LiteralTextTest, ShownAsItStandsInEveryMode) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"[cls][blink]HELLO[home]", "[cls][blink]HELLO[home]"},
      {"[H on black]", "[H on black]"},
      {"[[Q]uit", "[[Q]uit"},
      {"a[", "a["},
      {"\x1b[2J\x07\x7f\x16\x01x", " [2J    x"},  // ANSI, bell, AVATAR commands
      {"M\x81ller \xe3", "M\x81ller \xe3"},       // the PC code page stays
  };
  // The expected text is the same in the three modes because the doubled brackets leave no tag to
  // translate. Each control byte becomes one space, so the length shown matches the input.
  for (const auto& c : cases) {
    for (uint8_t mode : {kOutputPlain, kOutputAnsi, kOutputAvatar}) {
      // The cast makes the message print a number; a uint8_t would be streamed as a character.
      EXPECT_EQ(c.shown, TranslateTags(LiteralText(c.text), mode)) << c.text << " mode " << int(mode);
    }
  }
}

// Covers both limits. The 13 tags are only 65 characters of input, and after 12 of them the output
// is 252 bytes, so the 13th is still added and the 273 bytes are cut at the end. The 300 letters
// are already shortened on input.
TEST(TranslateTagsTest, ResultIsCutAt255) {
  std::string input;
  for (int i = 0; i < 13; ++i) input += "[cls]";  // 13 x 21 bytes in ANSI
  EXPECT_EQ(255u, TranslateTags(input, kOutputAnsi).size());
  EXPECT_EQ(std::string(255, 'a'), TranslateTags(std::string(300, 'a'), kOutputPlain));
}

}  // namespace
