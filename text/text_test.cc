// Tests of the text and number utilities, one case table per operation.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks text, number, bit and byte conversions against literal expected values. Most tests feed a
// table of inputs to one operation, and where two functions share a contract, such as ParseNumber
// and TextToLong or ReplaceAll and ReplaceAllInPath, the same row is checked against both. Each
// test builds its own inputs, so none depends on another having run first. The rows chiefly fix
// edge behaviour: what invalid text yields, where values wrap and where long texts are cut.
TEST(TextToNumber, Table) {
  struct Case {
    const char* in;
    int32_t as_long;
    bool valid;
    const char* why;
  } cases[] = {
      {"12", 12, true, "plain decimal"},
      {" 12", 12, true, "leading spaces skipped"},
      {"12 ", 0, false, "trailing space is invalid"},
      {"\t12", 0, false, "only the space character is skipped"},
      {"-5", -5, true, "negative"},
      {"+7", 7, true, "plus sign"},
      {"$1F", 31, true, "hex upper case"},
      {"$1f", 31, true, "hex lower case"},
      {"-$10", -16, true, "sign before hex"},
      {"$", 0, false, "dollar without digits"},
      {"", 0, false, "empty"},
      {"   ", 0, false, "spaces only"},
      {"+", 0, false, "sign without digits"},
      {"- 5", 0, false, "blank after the sign"},
      {"1x", 0, false, "stray character"},
      {"2147483647", 2147483647, true, "largest decimal"},
      {"2147483648", 0, false, "decimal magnitude too large"},
      {"-2147483648", 0, false, "magnitude above 2147483647 even when negative"},
      {"$FFFFFFFF", -1, true, "32-bit hex wraps"},
      {"$100000000", 0, false, "hex needs more than 32 bits"},
      {"0000000000000012", 12, true, "leading zeros do not overflow"},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a failing parse must store 0 itself; leaving the output untouched
    // would fail the next check.
    int32_t v = 99;
    EXPECT_EQ(c.valid, ParseNumber(c.in, &v)) << "'" << c.in << "': " << c.why;
    EXPECT_EQ(c.as_long, v) << "'" << c.in << "': " << c.why;
    // TextToLong returns no validity flag, so invalid text and a real "0" give the same result.
    EXPECT_EQ(c.as_long, TextToLong(c.in)) << "'" << c.in << "': " << c.why;
  }
}

// Values too wide for the result keep their low bits: -5 is 0xFFFFFFFB and its low 16 bits are
// 65531, 70000 - 65536 is 4464, and 300 - 256 is 44. Invalid text gives 0 here as well.
TEST(TextToNumber, NarrowWidthsKeepLowBits) {
  EXPECT_EQ(65531, TextToInt("-5"));
  EXPECT_EQ(4464, TextToInt("70000"));
  EXPECT_EQ(44, TextToByte("300"));
  EXPECT_EQ(0, TextToInt("x"));
}

TEST(NumberToText, Table) {
  EXPECT_EQ("0", WordToText(0));
  EXPECT_EQ("65535", WordToText(65535));
  EXPECT_EQ("255", ByteToText(255));
  // Only the low eight bits are printed: 300 - 256 = 44.
  EXPECT_EQ("44", ByteToText(300));
  EXPECT_EQ("-32768", IntToText(-32768));
  EXPECT_EQ("32767", IntToText(32767));
  EXPECT_EQ("-2147483648", LongToText(INT32_MIN));
  EXPECT_EQ("2147483647", LongToText(INT32_MAX));
}

TEST(Asciiz, Table) {
  const uint8_t name[6] = {'A', 'B', 0, 'C', 'D', 'E'};
  EXPECT_EQ("AB", AsciizToText(name, 6));
  const uint8_t full[4] = {'W', 'X', 'Y', 'Z'};
  EXPECT_EQ("WXYZ", AsciizToText(full, 4)) << "a short field without NUL ends with the field";
  const uint8_t first[3] = {0, 'A', 'B'};
  EXPECT_EQ("", AsciizToText(first, 3));
  std::string long_field(255, 'x');
  // The one-argument form differs from the pointer form above: a full 255-byte field without NUL
  // counts as empty instead of being returned whole. With a NUL in its last byte, index 254, the
  // same field gives 254 characters, the longest result checked.
  EXPECT_EQ("", AsciizToText(long_field)) << "255 bytes without NUL";
  long_field[254] = '\0';
  EXPECT_EQ(std::string(254, 'x'), AsciizToText(long_field));

  uint8_t out[5];
  PutAsciiz(out, 5, "AB");
  // The buffer starts uninitialised, so comparing all five bytes shows that PutAsciiz itself
  // zeroes the rest of the field after a short text.
  EXPECT_EQ(0, memcmp(out, "AB\0\0\0", 5));
  // A text that fills the field leaves no room for a NUL, so readers of such a field must stop at
  // its width.
  PutAsciiz(out, 5, "ABCDEFG");
  EXPECT_EQ(0, memcmp(out, "ABCDE", 5)) << "cut to the field width";
}

TEST(Case, Table) {
  struct Case {
    const char* in;
    const char* upper;
    const char* proper;
  } cases[] = {
      {"JOHN SMITH", "JOHN SMITH", "John Smith"},
      {"VAN DER-BERG", "VAN DER-BERG", "Van Der-berg"},
      {"JOHN  SMITH", "JOHN  SMITH", "John"},
      {"  JOHN", "  JOHN", ""},
      {"", "", ""},
      {"A", "A", "A"},
      {"mary ann", "MARY ANN", "Mary Ann"},
      {"MARY ANN ", "MARY ANN ", "Mary Ann "},
      {" JOHN", " JOHN", " John"},
      {"\xe9t\xc9", "\xe9T\xc9", "\xe9t\xc9"},  // bytes 128-255 untouched
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.upper, UpperText(c.in)) << "'" << c.in << "'";
    // ProperName ends its result at two spaces in a row: "JOHN  SMITH" gives "John" and "  JOHN"
    // gives nothing. A single leading or trailing space is kept, and only a space starts a new
    // capital, so "DER-BERG" becomes "Der-berg".
    EXPECT_EQ(c.proper, ProperName(c.in)) << "'" << c.in << "'";
  }
}

TEST(PadAndTrim, Table) {
  // Both pad functions keep the leftmost characters when the text is wider than the field, so
  // PadLeft does not right-align by cutting the front. Width 0 therefore gives an empty text.
  EXPECT_EQ("12", PadLeft("123", 2, ' ')) << "the right-hand part is dropped";
  EXPECT_EQ("05", PadLeft("5", 2, '0'));
  EXPECT_EQ("...", PadRight("", 3, '.'));
  EXPECT_EQ("ab ", PadRight("ab", 3, ' '));
  EXPECT_EQ("ab", PadRight("abc", 2, ' '));
  EXPECT_EQ("", PadRight("abc", 0, ' '));
  EXPECT_EQ("", PadLeft("abc", 0, ' '));
  EXPECT_EQ("", TrimSpaces("   "));
  EXPECT_EQ("a b", TrimSpaces(" a b "));
  EXPECT_EQ("\ta\t", TrimSpaces(" \ta\t ")) << "tabs stay";
}

TEST(ReplaceAll, Table) {
  struct Case {
    std::string in;
    const char* pattern;
    const char* replacement;
    std::string out;
    const char* why;
  } cases[] = {
      {"a##b##", "##", "7", "a7b7", "every occurrence"},
      {"abc", "##", "7", "abc", "pattern absent"},
      {"C:\\NODE##", "##", "0a", "C:\\NODE0a", "node number"},
      {"C:\\MSG\\", "C:\\", "C:\\OPUS\\", "C:\\OPUS\\MSG\\", "replacement holds its pattern"},
      {"xx", "x", "xx", "xxxx", "each occurrence once"},
      {"abab", "ab", "", "", "deleting"},
      {"abc", "", "z", "abc", "empty pattern changes nothing"},
  };
  for (const Case& c : cases) {
    // Both functions edit the string in place, so each gets a fresh copy of the row's input.
    std::string s = c.in;
    ReplaceAll(&s, c.pattern, c.replacement);
    EXPECT_EQ(c.out, s) << c.why;
    std::string p = c.in;
    ReplaceAllInPath(&p, c.pattern, c.replacement);
    EXPECT_EQ(c.out, p) << c.why;
  }
}

TEST(ReplaceAll, CharactersBeyondTheMaximumAreLost) {
  // The result holds at most 255 characters: 250 letters leave room for five of the ten digits.
  std::string s = std::string(250, 'a') + "#";
  ReplaceAll(&s, "#", "0123456789");
  EXPECT_EQ(std::string(250, 'a') + "01234", s);

  // Paths have a lower limit of 79 characters: 70 letters leave room for nine digits, so the tenth
  // digit and the whole of "TAIL" are lost.
  std::string p = std::string(70, 'p') + "##" + "TAIL";
  ReplaceAllInPath(&p, "##", "0123456789");
  EXPECT_EQ(std::string(70, 'p') + "012345678", p);

  // A replacement that keeps filling the text to the limit still ends.
  std::string grow = "x";
  ReplaceAllInPath(&grow, "x", std::string(100, 'x'));
  EXPECT_EQ(std::string(79, 'x'), grow);
}

TEST(TimeStamp, Table) {
  // The hour is padded with a space, while day, minutes and seconds are padded with a zero. The
  // length is thus 15 whatever the time, which is all that can be checked below for the current
  // time.
  EXPECT_EQ("01 Jan  0:00:00", TimeStampTextAt(1, 1, 0, 0, 0));
  EXPECT_EQ("03 Feb  9:05:07", TimeStampTextAt(3, 2, 9, 5, 7));
  EXPECT_EQ("21 Dec 14:30:00", TimeStampTextAt(21, 12, 14, 30, 0));
  EXPECT_EQ(15u, TimeStampText().size());
}

TEST(Hex, Table) {
  // 123456 is 0x1e240; HexLong fills it to eight lower-case digits.
  EXPECT_EQ("0001e240", HexLong(123456));
  EXPECT_EQ("00000000", HexLong(0));
  EXPECT_EQ("ffffffff", HexLong(0xffffffffu));
  EXPECT_EQ("0a", HexByte(10));
  EXPECT_EQ("ff", HexByte(255));
  EXPECT_EQ("00", HexByte(0));
}

TEST(Bits, SetClearToggleTest) {
  uint8_t b = 0;
  SetBit8(b, 0);
  SetBit8(b, 7);
  EXPECT_EQ(0x81, b);
  ClearBit8(b, 0);
  EXPECT_EQ(0x80, b);
  // Toggling works both ways here: bit 7 is set and goes off, bit 3 is clear and goes on, which
  // leaves 0x08.
  ToggleBit8(b, 7);
  ToggleBit8(b, 3);
  EXPECT_EQ(0x08, b);
  EXPECT_TRUE(TestBit8(b, 3));
  EXPECT_FALSE(TestBit8(b, 2));
  uint16_t w = 0;
  SetBit16(w, 15);
  EXPECT_EQ(0x8000, w);
  EXPECT_TRUE(TestBit16(w, 15));
  ClearBit16(w, 15);
  EXPECT_EQ(0, w);
  uint32_t l = 0;
  SetBit32(l, 31);
  EXPECT_TRUE(TestBit32(l, 31));
  EXPECT_FALSE(TestBit32(l, 30));

  AreaBitmap areas{};
  AddAreaToBitmap(areas, 9);
  AddAreaToBitmap(areas, 32768);  // outside the set: ignored
  // Area 9 lies in byte 9 / 8 = 1 at bit 9 % 8 = 1, hence the value 0x02.
  EXPECT_EQ(0x02, areas[1]);
  EXPECT_TRUE(AreaInBitmap(areas, 9));
  EXPECT_FALSE(AreaInBitmap(areas, 8));
  EXPECT_FALSE(AreaInBitmap(areas, 32768));
  EXPECT_EQ(-3, MinLong(-3, 4));
}

// Microsoft binary floats hold three mantissa bytes, lowest first, then an exponent biased by 128.
// The mantissa's leading 1 is implied and its place holds the sign. 100 is 0.78125 * 2^7, so the
// exponent is 0x87 and the top byte 0xC8 becomes 0x48; -1 differs from 1 only in the sign bit.
// Zero is four zero bytes.
TEST(Msbin, GoldenBytes) {
  struct Case {
    int32_t v;
    std::array<uint8_t, 4> bytes;
  } cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x00, 0x81}},
      {2, {0x00, 0x00, 0x00, 0x82}},
      {3, {0x00, 0x00, 0x40, 0x82}},
      {-1, {0x00, 0x00, 0x80, 0x81}},
      {100, {0x00, 0x00, 0x48, 0x87}},
      {8388607, {0xfe, 0xff, 0x7f, 0x97}},  // shifted left once
      {8388608, {0x00, 0x00, 0x00, 0x98}},
      {16777216, {0x00, 0x00, 0x00, 0x99}},  // shifted right once
      {INT32_MIN, {0x00, 0x00, 0x80, 0xa0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, LongToMsbin(c.v)) << c.v;
}

TEST(BoundedText, StoresAreCut) {
  BoundedText<8> id = "ABCDEFGHIJ";
  EXPECT_EQ("ABCDEFGH", id.str());
  id = "AB";
  // Appending obeys the same limit as assigning: 2 + 8 characters are cut to 8.
  id += "CDEFGHIJ";
  EXPECT_EQ("ABCDEFGH", id.str());
  EXPECT_EQ("abc", CutText("abcdef", 3));
}

}  // namespace
