// What a transfer program leaves on the line is dropped, the caller's keys
// typed ahead are kept.
#include "ui/line_leftovers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// rz's ZFIN as lrzsz sends it: hex header, CR, LF with the high bit, XON.
const std::string kZfin = std::string("**\x18" "B0800000000022d\r\x8a\x11", 21);

TEST(KeysAfterTransfer, Table) {
  struct Case {
    std::string line;
    std::string keys;
    const char* why;
  } cases[] = {
      {"", "", "nothing came"},
      {kZfin, "", "a repeated ZFIN"},
      {kZfin + kZfin + kZfin, "", "three of them"},
      {"OO", "", "a sender's closing bytes"},
      {kZfin + "OO", "", "ZFIN and OO"},
      {kZfin + "Q\r", "Q\r", "the caller's keys after the frame"},
      {"D\r" + kZfin, "D\r", "keys before a late frame"},
      {kZfin + "OOQ\r", "Q\r", "OO, then keys"},
      {"Q\rOO", "Q\rOO", "OO typed by the caller, after a key, is kept"},
      {std::string(10, '\x18') + std::string(10, '\b') + "Q", "Q", "an abort sequence"},
      {"**\x18" "B08", "", "a header cut off at the end of what came"},
      {"*x", "*x", "a star that starts no header"},
      {"U\rC\r", "U\rC\r", "plain keys are all kept"},
      {"\x11Q\x13", "Q", "flow control is no key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.keys, KeysAfterTransfer(c.line)) << c.why;
  }
}

}  // namespace
