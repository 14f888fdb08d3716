// Test helper: a remote call on ptys.  The caller's line is port 0 on one
// pty, the local console another, and the door's clock is the hand-driven
// one (tests/test_clock.h) with the timer-tick hook installed.
#ifndef TOLVARN_TESTS_CALLER_LINE_H_
#define TOLVARN_TESTS_CALLER_LINE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/pty_util.h"

class CallerLineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // What the caller received since the last look (a marker byte sent down
  // the line and read back ends it).
  std::string Sent();
  // What the local echo showed since the last look, flushed as before any
  // wait for a key.
  std::string Echoed();

  TestPty line;
  TestPty console;
};

#endif  // TOLVARN_TESTS_CALLER_LINE_H_
