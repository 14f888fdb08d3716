// Tests of the call's frame: the Begin log text and the main menu loop
// (trace lines, help, the full list after two mistakes) on a pty line.
#include "door/call_screens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/console_test_helper.h"
#include "tests/caller_line.h"
#include "tests/test_clock.h"
#include "tests/testutil.h"
#include "ui/door_user.h"
#include "ui/remote_io.h"

namespace {

void Caller(uint8_t help) {
  BbsUser.Raw.fill(0);
  PutAsciiz(BbsUser.Raw.data() + kUserName, kUserNameWidth, "Ann Caller");
  BbsUser.Raw[kUserHelpLevel] = help;
  BbsUser.Raw[kUserScreenWidth] = 80;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(BeginLogText, LocalAndRemote) {
  struct Case {
    bool local;
    uint16_t port;
    uint32_t baud;
    const char* text;
  } cases[] = {
      {true, 255, 0, "Begin v1.7  Local Mode  User=Ann Caller"},
      {false, 0, 19200, "Begin v1.7  Baud=19200 Port=0 User=Ann Caller"},
      {false, 1, 115200, "Begin v1.7  Baud=49664 Port=1 User=Ann Caller"},  // low 16 bits
  };
  Caller(6);
  for (const Case& c : cases) {
    ResetRunValues();
    ::Run.LocalMode = c.local;
    ::Run.PortNumber = c.port;
    ::Run.BaudRate = c.baud;
    EXPECT_EQ(c.text, BeginLogText());
  }
}

class MainMenuTest : public CallerLineTest {
 protected:
  void SetUp() override {
    CallerLineTest::SetUp();
    // Moves on at every reading, so a wait nobody answers ends in the idle
    // limit instead of hanging the test.
    TestTicks.Step = 100;
    ::Run.OutputMode = 1;
    ::Run.MinutesLeft = 30000;
    Config.HelpPath = dir.path;  // no MAIN.OEC there
    Config.LogMode = 3;
    OpenLog(dir.path + "TOLVARN.LOG");
  }
  void TearDown() override {
    CloseLog();
    CallerLineTest::TearDown();
  }

  ScopedTempDir dir;
};

TEST_F(MainMenuTest, TracesCommandsHelpsAndShowsTheFullListAfterTwoMistakes) {
  Caller(2);  // title only, line input
  // Info and its Press-Enter; help (missing) and its Press-Enter; two
  // unknown commands; Quit.
  line.Type("i\r\r?\r\rx\ry\rq\r");
  MainMenu();
  const std::string sent = Sent();
  EXPECT_EQ(1, Count(sent, "Sorry, there's no help available at this point."));
  EXPECT_EQ(1, Count(sent, "U)/L Replies")) << "the full list, once, after the second mistake";
  EXPECT_LT(sent.find("y\r\n"), sent.find("U)/L Replies"));
  CloseLog();
  const std::string log = ReadHostFile(dir.path + "TOLVARN.LOG");
  EXPECT_EQ(1, Count(log, "\n# ")) << log;
  EXPECT_EQ(1, Count(log, " TOLV Info Selection")) << log;
}

}  // namespace
