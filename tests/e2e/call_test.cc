// Whole calls through the real program: the new caller's dialogue and set-up,
// a known caller, a remote caller on a pseudo-terminal line and a lost
// carrier.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_util.h"
#include "text/text.h"

namespace {

// Runs the door as a separate process against a freshly installed sample BBS and plays the caller
// by waiting for screen text and typing answers. A test installs, saves the caller's record where
// it needs a baseline, starts a DoorRun, drives it with EXPECT_SCREEN and Type, and waits for the
// exit code. The files are examined after that exit, when the door has finished writing.
// NewCallerSetUp is the shared route from the welcome to the main menu, used on the console and on
// the remote line.
constexpr std::size_t kDoorRecord = 252;

struct CallTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;

  // An ASSERT here returns from this helper alone, so a caller that must stop on failure wraps the
  // call in ASSERT_NO_FATAL_FAILURE.
  void Install(const E2eOptions& options) {
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
  }
  std::string Log() const { return ReadHostFile(install.log_file); }
  std::string DoorFile() const { return ReadHostFile(install.door_dir + "TOLVARN.DAT"); }
};

// A failed wait returns from the enclosing function, which must therefore return void. It stops
// there because typing on after a missing prompt would send answers to the wrong menu.
#define EXPECT_SCREEN(run, side, text)                                        \
  ASSERT_TRUE((run).Expect((side), (text))) << "waiting for \"" << (text)     \
                                            << "\"; screen:\n" << (run).Screen(side)

constexpr E2eSide kConsole = E2eSide::kConsole;
constexpr E2eSide kLine = E2eSide::kLine;

// The new caller's way through the dialogue and every set-up menu, typed
// one line at a time (the sample caller has no hot keys).
void NewCallerSetUp(DoorRun& run, E2eSide side) {
  EXPECT_SCREEN(run, side, "Welcome, John Doe!");
  EXPECT_SCREEN(run, side, "Reset them unless you want to receive the full message bases!");
  EXPECT_SCREEN(run, side, "Press Enter to Continue");
  run.Type(side, "\r");
  EXPECT_SCREEN(run, side, "Tolvarn Configuration Menu:");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "A\r");
  EXPECT_SCREEN(run, side, "Toggle Areas or Select:");
  // Toggles areas 1 and 3 with one line; the door record is later expected to count two toggles
  // and hold bits 1 and 3.
  run.Type(side, "1 3\r");
  EXPECT_SCREEN(run, side, "Toggle Areas or Select:");
  run.Type(side, "Q\r");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "C\r");
  // The \r ends the match: without it, ZIP would also match the name ZIP stored, and a wrong
  // starting choice would pass.
  EXPECT_SCREEN(run, side, "Current Compressor: ZIP\r");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "2\r");
  EXPECT_SCREEN(run, side, "Current Compressor: ZIP stored");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "QP\r");  // type-ahead: leave, then the protocol menu
  EXPECT_SCREEN(run, side, "Current Protocol: ZMODEM\r");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "2\r");
  EXPECT_SCREEN(run, side, "Current Protocol: ZMODEM again");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "Q\r");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "U\r");
  EXPECT_SCREEN(run, side, "(+ forced by SysOp)");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "NB\r");
  EXPECT_SCREEN(run, side, "Select:");
  run.Type(side, "QQ\r");  // options, then the configuration menu
  EXPECT_SCREEN(run, side, "Tolvarn Main Menu:");
  EXPECT_SCREEN(run, side, "Select:");
}

TEST_F(CallTest, NewCallerSetsUpAndQuits) {
  E2eOptions options = DefaultE2eOptions();
  ASSERT_NO_FATAL_FAILURE(Install(options));
  const std::string record_before = ReadCallerRecord(install);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  ASSERT_NO_FATAL_FAILURE(NewCallerSetUp(run, kConsole));
  run.Type(kConsole, "I\r");
  EXPECT_SCREEN(run, kConsole, "the author of the QWK format");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  const std::string door = DoorFile();
  // The size is asserted first because the checks below read fixed offsets, up to byte 174,
  // straight from the string's buffer.
  ASSERT_EQ(kDoorRecord, door.size());
  const auto* d = reinterpret_cast<const uint8_t*>(door.data());
  EXPECT_EQ(options.caller.user_key, GetU32(d + 0));
  EXPECT_EQ(0x86, d[4]) << "Help Novice, News and Bulletins";
  // Area n is bit n of this byte: areas 1 and 3 give 2 + 8 = 0x0a.
  EXPECT_EQ(0x0a, d[6]) << "areas 1 and 3";
  EXPECT_EQ(2, GetU16(d + 166)) << "two toggles";
  EXPECT_EQ(2, d[168]) << "compressor";
  EXPECT_EQ(2, d[169]) << "protocol";
  EXPECT_EQ(0xffffffffu, GetU32(d + 171));

  // Nothing but the minutes may change, and no whole minute went by.
  EXPECT_EQ(record_before, ReadCallerRecord(install));

  const std::string log = Log();
  EXPECT_TRUE(LogHasLine(log, "Begin v1.7  Local Mode  User=John Doe")) << log;
  EXPECT_TRUE(LogHasLine(log, "New user")) << log;
  EXPECT_TRUE(LogHasLine(log, "Set Protocol: ZMODEM (Auto)")) << log;
  EXPECT_TRUE(LogHasLine(log, "Area 3 ON")) << log;
  EXPECT_TRUE(LogHasLine(log, "Compressor ZIP stored")) << log;
  EXPECT_TRUE(LogHasLine(log, "End (0)")) << log;
}

TEST_F(CallTest, KnownCallerGoesStraightToTheMainMenu) {
  ASSERT_NO_FATAL_FAILURE(Install(DefaultE2eOptions()));
  {
    // The first call leaves the caller's record behind; the inner scope destroys this run before
    // the second one starts on the same installation.
    DoorRun first;
    ASSERT_TRUE(first.Start(install));
    ASSERT_NO_FATAL_FAILURE(NewCallerSetUp(first, kConsole));
    first.Type(kConsole, "Q\r");
    ASSERT_EQ(0, first.WaitExit()) << first.Screen(kConsole);
  }
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Welcome, John Doe!");
  EXPECT_SCREEN(run, kConsole, "Tolvarn Main Menu:");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit());
  EXPECT_EQ(std::string::npos, run.Screen(kConsole).find("You're requested"));
  // One record of 252 bytes must remain; a second one appended for the same caller would make the
  // file 504 bytes.
  EXPECT_EQ(kDoorRecord, DoorFile().size()) << "the known caller's record is reused";
  // The opening screen waits for Enter before the banner clears it.
  const std::string screen = run.Screen(kConsole);
  const std::size_t opening = screen.find("upload your replies on your next call.");
  const std::size_t pause = screen.find("Press Enter to Continue");
  const std::size_t banner = screen.find("QWK Mail Door for Opus-CBCS");
  ASSERT_NE(std::string::npos, opening) << screen;
  EXPECT_LT(opening, pause) << screen;
  EXPECT_LT(pause, banner) << screen;
}

// The baud rate and port set here reappear in the door's Begin line, as Baud=19200 Port=0, so a
// change here must be made in the log check too.
E2eOptions RemoteOptions(uint16_t flags) {
  E2eOptions options = DefaultE2eOptions();
  options.remote = true;
  options.caller.baud = 19200;
  options.caller.port = 0;
  options.caller.flags = flags;
  return options;
}

TEST_F(CallTest, RemoteCallerSeesTheScreensInTheCallersMode) {
  Install(RemoteOptions(0x200));  // a plain-text terminal
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  ASSERT_NO_FATAL_FAILURE(NewCallerSetUp(run, kLine));
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kLine);

  const std::string& line = run.Raw(kLine);
  // Raw bytes are searched: one escape character anywhere on the line fails, while the console of
  // the same run must hold at least one escape sequence.
  EXPECT_EQ(std::string::npos, line.find('\x1b')) << "no ANSI on a plain line";
  EXPECT_NE(std::string::npos, line.find("U)/L Replies"));
  EXPECT_NE(std::string::npos, run.Raw(kConsole).find("\x1b[")) << "the echo is ANSI";
  EXPECT_NE(std::string::npos, run.Screen(kConsole).find("Welcome, John Doe!"));
  EXPECT_TRUE(LogHasLine(Log(), "Begin v1.7  Baud=19200 Port=0 User=John Doe")) << Log();
}

TEST_F(CallTest, HangingUpWhileTheDoorWaitsLosesCarrier) {
  ASSERT_NO_FATAL_FAILURE(Install(RemoteOptions(0x20)));
  const std::string record_before = ReadCallerRecord(install);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Press Enter to Continue");
  // The prompt has been seen, so the door is waiting for Enter when the line drops and must notice
  // without a key.
  run.HangUp();
  EXPECT_EQ(1, run.WaitExit()) << run.Screen(kConsole);
  EXPECT_NE(std::string::npos, Log().find("  Carrier Lost")) << Log();
  EXPECT_EQ(std::string::npos, Log().find("End (0)"));
  EXPECT_EQ(record_before, ReadCallerRecord(install));
}

TEST_F(CallTest, TheSysopEndsARemoteCallWithCtrlX) {
  ASSERT_NO_FATAL_FAILURE(Install(RemoteOptions(0x20)));
  const std::string record_before = ReadCallerRecord(install);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Press Enter to Continue");
  // 0x18 is Ctrl-X, typed on the sysop's console while the caller is on the line; the door reports
  // it as Ctrl-C both on the line and in the log.
  run.Type(kConsole, "\x18");
  EXPECT_EQ(1, run.WaitExit()) << run.Screen(kConsole);
  EXPECT_SCREEN(run, kLine, "* Ctrl-C *");
  EXPECT_TRUE(LogHasLine(Log(), "Error Ctrl-C pressed.")) << Log();
  EXPECT_EQ(record_before, ReadCallerRecord(install));
}

// The door's time is charged to the caller's record at the end, less the
// refund; nothing else in the record changes.
TEST_F(CallTest, DoorTimeIsChargedLessTheRefund) {
  if (!DoorRun::FakeClockAvailable()) GTEST_SKIP() << "needs the faketime package";
  // The caller starts with 60 minutes and the clock moves 5. A refund of 50 percent is 2.5,
  // rounded down to 2, so 3 are charged and 57 remain.
  struct Case {
    int refund;
    uint16_t minutes_after;
    const char* why;
  } cases[] = {
      {0, 55, "all 5 minutes charged"},
      {50, 57, "half of 5 given back, rounded down"},
      {100, 60, "nothing charged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir root;
    E2eOptions options = DefaultE2eOptions();
    options.config_lines = "IDLETIME 30\nREFUND " + std::to_string(c.refund) + "\n";
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(root.path, options, &install, &error)) << error;
    WriteDoorRecord(install, options.caller.user_key, E2eDoorRecord{});
    // Only the two bytes at offset 1030 are changed in the copy, so comparing whole records also
    // catches a change anywhere else.
    std::string expected = ReadCallerRecord(install);
    PutU16(reinterpret_cast<uint8_t*>(expected.data()) + 1030, c.minutes_after);

    DoorRun run;
    ASSERT_TRUE(run.UseFakeClock(root.path));
    ASSERT_TRUE(run.Start(install));
    EXPECT_SCREEN(run, kConsole, "Tolvarn Main Menu:");
    EXPECT_SCREEN(run, kConsole, "Select:");
    // The clock jumps after the prompt, when the door is already running; a jump before the start
    // would not count as time spent in it.
    run.AdvanceClockMinutes(5);
    run.Type(kConsole, "Q\r");
    ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
    EXPECT_EQ(expected, ReadCallerRecord(install));
  }
}

// Down, Down, Up, Up in the areas menu on a 11-line screen (two rows of
// three areas a page), typed on the caller's line.
TEST_F(CallTest, AreasMenuPagesDownAndBack) {
  E2eOptions options = RemoteOptions(0x20);
  options.caller.screen_length = 11;
  options.bbs.areas.clear();
  // Six areas fit a page, so 20 areas make pages starting at 1, 7, 13 and 19; the third page is
  // not the last.
  for (uint16_t n = 1; n <= 20; ++n) {
    SampleArea a;
    a.number = n;
    a.name = "Area" + std::to_string(n);
    a.dir = "C:\\OPUS\\MSG\\A" + std::to_string(n) + "\\";
    options.bbs.areas.push_back(a);
  }
  ASSERT_NO_FATAL_FAILURE(Install(options));
  WriteDoorRecord(install, options.caller.user_key, E2eDoorRecord{});
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "CA\r");
  // The space after each name keeps Area1 from matching Area10 to Area19. A null typed means the
  // page is already on its way, after CA.
  struct Step {
    const char* typed;
    const char* first_area;
    const char* why;
  } steps[] = {
      {nullptr, "    1   Area1 ", "the menu opens on the first page"},
      {"D\r", "    7   Area7 ", "second page"},
      {"D\r", "   13   Area13 ", "third page"},
      {"U\r", "    7   Area7 ", "back to the second"},
      {"U\r", "    1   Area1 ", "back to the first"},
      {"U\r", "    1   Area1 ", "U on the first page stays there"},
  };
  for (const Step& step : steps) {
    if (step.typed) run.Type(kLine, step.typed);
    EXPECT_SCREEN(run, kLine, "Available Areas:");
    EXPECT_SCREEN(run, kLine, step.first_area);
    EXPECT_SCREEN(run, kLine, "Toggle Areas or Select:");
  }
  // One Q each leaves the areas menu, the configuration menu and the main menu.
  run.Type(kLine, "QQQ\r");
  EXPECT_EQ(0, run.WaitExit()) << run.Screen(kLine);
}

}  // namespace
