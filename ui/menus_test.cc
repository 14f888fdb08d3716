// Tests of the menu and prompt widgets at each help level, type-ahead,
// numbers, help files and the status line.
#include "ui/menus.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/console_test_helper.h"
#include "platform/port.h"
#include "tests/caller_line.h"
#include "tests/test_clock.h"
#include "tests/testutil.h"
#include "ui/door_user.h"
#include "ui/remote_io.h"

namespace {

// The first character of each label is its hot key, here U, D, C, I, Q and ?. "configuration" is
// in lower case on purpose of the tables below: they expect it drawn as "C)onfiguration". Items[9]
// stays empty, so this is no number menu until a test puts "NOHOT" there.
MenuSpec MainMenuSpec() {
  MenuSpec m;
  m.Count = 6;
  m.Title = "Tolvarn Main Menu";
  m.Prompt = "Select:";
  const char* items[] = {"U/L Replies", "D/L Messages", "configuration", "Information", "Quit", "?Help"};
  for (int i = 0; i < 6; ++i) m.Items[i] = items[i];
  return m;
}

// Each test queues the caller's keys with line.Type, runs a widget, then compares Sent() (the
// caller's line) and Echoed() (the local console). The tests count on both giving only what came
// since they were last read.
class MenusTest : public CallerLineTest {
 protected:
  void SetUp() override {
    CallerLineTest::SetUp();
    // Moves on at every reading, so a wait nobody answers ends in the idle
    // limit instead of hanging the test.
    TestTicks.Step = 100;
    ::Run.OutputMode = 1;
    ::Run.MinutesLeft = 30000;
    Caller(6, 0x0001, 80);
  }
  // Writes the caller's record from scratch: zeroing it first keeps one table row's settings out
  // of the next. In the flags, 0x0001 asks for hot keys and 0x0010 for the time left; a width of 0
  // puts each label on a line of its own.
  static void Caller(uint8_t help, uint16_t flags, uint8_t width) {
    BbsUser.Raw.fill(0);
    PutAsciiz(BbsUser.Raw.data() + kUserName, kUserNameWidth, "Ann Caller");
    BbsUser.Raw[kUserHelpLevel] = help;
    PutU16(BbsUser.Raw.data() + kUserScreenFlags, flags);
    BbsUser.Raw[kUserScreenWidth] = width;
  }
};

TEST_F(MenusTest, HelpLevelFromTheCallersRecord) {
  struct Case {
    uint8_t help;
    uint16_t flags;
    bool novice, forced, once;
    uint8_t level, style;
  };
  // Novice, forced novice and ShowMenuOnce each win over the help byte. The style follows the
  // level that results: byte 0 alone gives the bar and its hot keys, but with novice set the level
  // is full and, with flags 0, the style is 0.
  const Case kCases[] = {
      {0, 0x0000, false, false, false, kHelpBar, kStyleHotKeys},  // the bar always has hot keys
      {2, 0x0010, false, false, false, kHelpTitle, kStyleShowTime},
      {4, 0x0011, false, false, false, kHelpCompact, kStyleHotKeys | kStyleShowTime},
      {6, 0x0000, false, false, false, kHelpFull, 0},
      {255, 0x0000, false, false, false, kHelpSilent, 0},
      {3, 0x0000, false, false, false, kHelpFull, 0},  // unknown byte
      {0, 0x0000, true, false, false, kHelpFull, kStyleHotKeys * 0},
      {255, 0x0001, false, true, false, kHelpFull, kStyleHotKeys},
      {255, 0x0000, false, false, true, kHelpFull, 0},
  };
  for (const Case& c : kCases) {
    Caller(c.help, c.flags, 80);
    SetOption(kOptionNovice, c.novice);
    Config.ForceNovice = c.forced;
    ::Run.ShowMenuOnce = c.once;
    // The peek has to come before ChooseHelpLevel, which clears ShowMenuOnce. In the last row both
    // must still say full for byte 255, and only then may the flag be gone.
    EXPECT_EQ(c.level, PeekHelpLevel()) << int(c.help);
    EXPECT_EQ(c.once, ::Run.ShowMenuOnce) << "a peek uses nothing up";
    EXPECT_EQ(c.level, ChooseHelpLevel()) << int(c.help);
    EXPECT_EQ(c.style, ::Run.PromptStyle) << int(c.help);
    EXPECT_FALSE(::Run.ShowMenuOnce);
  }
}

TEST_F(MenusTest, MenuAtEachHelpLevel) {
  struct Case {
    uint8_t help;
    uint16_t flags;
    uint8_t width;
    const char* typed;
    std::string shown;
    const char* pending;
  };
  // In the first row five labels with four spaces between them take 72 columns; "?)Help" would
  // make it 82, past 80, so it wraps. At width 40 the bar is split into pages: the space turns the
  // page and "c" is then taken on the second. The silent row types nothing because no key may be
  // read there.
  const Case kCases[] = {
      {6, 0x0001, 80, "d",
       "\r\n\r\nTolvarn Main Menu:\r\n"
       "U)/L Replies    D)/L Messages    C)onfiguration    I)nformation    Q)uit\r\n?)Help"
       "\r\nSelect: d\r\n",
       "D"},
      {6, 0x0001, 0, "q", "\r\n\r\nTolvarn Main Menu:\r\nU)/L Replies\r\nD)/L Messages\r\nC)onfiguration\r\n"
       "I)nformation\r\nQ)uit\r\n?)Help\r\nSelect: q\r\n", "Q"},
      {4, 0x0000, 80, "dq\r", "\r\n\r\nTolvarn Main Menu: [U D C I Q ?]: dq\r\n", "DQ"},
      {4, 0x0010, 80, "\r", "\r\n\r\nTolvarn Main Menu [45]: [U D C I Q ?]: \r\n", ""},
      {2, 0x0001, 80, " ", "\r\n\r\nTolvarn Main Menu:  \r\n", ""},
      {0, 0x0000, 80, "q", "\r\n\r\nU/L  D/L  Configuration  Information  Quit  ?Help  q", "Q"},
      {0, 0x0010, 40, " c", "\r\n\r\nU/L  D/L  MORE> [45]  \r\n\r\nConfiguration  MORE> [45] c", "C"},
      {255, 0x0000, 80, "", "", ""},
  };
  for (const Case& c : kCases) {
    // The minutes are set again for each row because WaitKey charges elapsed minutes against them,
    // and PendingInput is emptied because ShowMenu does nothing while a command waits in it.
    Caller(c.help, c.flags, c.width);
    ::Run.MinutesLeft = 45;
    ::Run.PendingInput.clear();
    // Keys are queued before the call, since ShowMenu does not return until it has its answer;
    // with none queued the wait would run into the idle limit and end the run.
    line.Type(c.typed);
    ShowMenu(0, MainMenuSpec());
    EXPECT_EQ(c.shown, Sent()) << int(c.help) << " " << c.typed;
    EXPECT_EQ(c.pending, ::Run.PendingInput) << int(c.help) << " " << c.typed;
  }
}

TEST_F(MenusTest, TypeAheadIsTakenOneCommandAtATime) {
  // Without the hot key flag a whole line is read, so one answer can hold several commands.
  Caller(4, 0x0000, 80);
  line.Type("dq\r");
  ShowMenu(0, MainMenuSpec());
  (void)Sent();
  ASSERT_EQ("DQ", ::Run.PendingInput);
  ::Run.PendingInput.erase(0, 1);  // the calling menu acts on D
  ShowMenu(0, MainMenuSpec());
  EXPECT_EQ("", Sent()) << "nothing is shown while commands wait";
  EXPECT_EQ("Q", ::Run.PendingInput);
  ::Run.PendingInput = "  ";
  line.Type("i\r");
  ShowMenu(0, MainMenuSpec());
  EXPECT_EQ("I", ::Run.PendingInput) << "blank type-ahead counts as none";
}

TEST_F(MenusTest, ThreeEntersAtTheBarShowTheFullMenuOnce) {
  Caller(0, 0x0000, 40);
  line.Type("\r\r\r");
  ShowMenu(0, MainMenuSpec());
  // Enter at the bar draws the first page again, where a space would go on to the next. The third
  // Enter ends the wait, leaves "\r" pending and asks for the full menu.
  std::string page = "\r\n\r\nU/L  D/L  MORE> ";
  EXPECT_EQ(page + page + page, Sent());
  EXPECT_EQ("\r", ::Run.PendingInput);
  EXPECT_TRUE(::Run.ShowMenuOnce);
  // The first call uses ShowMenuOnce up, so the second falls back to the bar of help byte 0.
  EXPECT_EQ(kHelpFull, ChooseHelpLevel());
  EXPECT_EQ(kHelpBar, ChooseHelpLevel());
}

TEST_F(MenusTest, NumberMenuReadsALineAfterADigit) {
  MenuSpec menu = MainMenuSpec();
  // The marker lies beyond Count, which stays 6, so it is not drawn. The fixture's caller has hot
  // keys, yet the digit 1 opens line input and "12 15" is read up to the Enter.
  menu.Items[9] = "NOHOT";
  line.Type("12 15\r");
  ShowMenu(0, menu);
  EXPECT_EQ("12 15", ::Run.PendingInput);
  int16_t n = -1;
  EXPECT_TRUE(TakeNumber(&n));
  EXPECT_EQ(12, n);
  EXPECT_TRUE(TakeNumber(&n));
  EXPECT_EQ(15, n);
  EXPECT_FALSE(TakeNumber(&n));
  EXPECT_EQ(0, n);
}

TEST_F(MenusTest, AnsiCallerGetsColouredItemsAndThePlainCallerTheEcho) {
  ::Run.OutputMode = 2;
  line.Type("q");
  ShowMenu(0, MainMenuSpec());
  const std::string coloured = "\x1b[0;1;40;33mU\x1b[0;40;37m/L Replies    ";
  EXPECT_NE(std::string::npos, Sent().find(coloured));
  EXPECT_NE(std::string::npos, Echoed().find(coloured));
  ::Run.OutputMode = 1;
  ::Run.PendingInput.clear();
  line.Type("q");
  ShowMenu(0, MainMenuSpec());
  // The caller's line now has plain text while the console still gets colour: SendText translates
  // for the console as ANSI whatever Run.OutputMode says.
  EXPECT_NE(std::string::npos, Sent().find("U)/L Replies    "));
  EXPECT_NE(std::string::npos, Echoed().find(coloured));
}

TEST_F(MenusTest, PromptDecoratesHotKeys) {
  struct Case {
    uint8_t mode;
    uint8_t help;
    std::string shown;
  };
  const Case kCases[] = {
      {1, 6, "Y)es or N)o? "},
      {2, 6, "\x1b[0;1;40;37m\x1b[0;1;40;33mY\x1b[0;1;40;37mes? \x1b[0;40;36m"},
      {2, 0, "\x1b[1;1f\x1b[0;47;30m\x1b[2K\x1b[1;1f\x1b[0;1;47;31mY\x1b[0;47;30mes? "},
  };
  for (const Case& c : kCases) {
    ::Run.OutputMode = c.mode;
    Caller(c.help, 0, 80);
    // Kind 3 is neither a line read nor a wait, so no key has to be queued.
    Prompt(0, c.mode == 1 ? "@Y&es or @N&o? " : "@Y&es? ", 3);
    EXPECT_EQ(c.shown, Sent()) << int(c.mode) << "/" << int(c.help);
  }
}

TEST_F(MenusTest, PromptReadsALineOrWaitsForEnter) {
  ::Run.PromptStyle = 0;
  line.Type("yes\r");
  Prompt(0, "Name: ", 1);
  EXPECT_EQ("Name: yes\r\n", Sent());
  EXPECT_EQ("YES", ::Run.PendingInput);
  Prompt(0, "Again: ", 1);
  EXPECT_EQ("", Sent()) << "kind 1 is skipped while input waits";

  ::Run.PendingInput.clear();
  line.Type(" dq \r");
  PressEnter(0);
  EXPECT_EQ("Press Enter to Continue  dq \r\n", Sent());
  EXPECT_EQ("DQ", ::Run.PendingInput) << "a line at Press Enter becomes commands";

  ::Run.PromptStyle = kStyleHotKeys;
  // PendingInput still holds "DQ" here. PressEnter waits all the same and replaces it; the "x" is
  // neither echoed nor kept.
  line.Type("x\r");
  PressEnter(0);
  EXPECT_EQ("Press Enter to Continue ", Sent());
  EXPECT_EQ("\r", ::Run.PendingInput) << "the Enter itself is left pending";
}

TEST(TakeNumberTest, LeadingNumbersComeOffThePendingInput) {
  struct Case {
    const char* pending;
    bool taken;
    int16_t n;
    const char* rest;
  };
  // Digits that do not fit are still taken off: "40000" is past 32767, so the result is true with
  // 0 and nothing left. Blanks after a number go with it, as in "12 15 30", which leaves "15 30".
  const Case kCases[] = {
      {"12 15 30", true, 12, "15 30"},
      {"007X", true, 7, "X"},
      {"32767", true, 32767, ""},
      {"40000", true, 0, ""},  // does not fit 16 bits signed
      {"99999", true, 0, ""},
      {"123456789012345678901234567890", true, 0, ""},
      {"A12", false, 0, "A12"},
      {"", false, 0, ""},
  };
  for (const Case& c : kCases) {
    ::Run.PendingInput = c.pending;
    // Starting at -1 shows that TakeNumber itself writes the 0, also when it returns false.
    int16_t n = -1;
    EXPECT_EQ(c.taken, TakeNumber(&n)) << c.pending;
    EXPECT_EQ(c.n, n) << c.pending;
    EXPECT_EQ(c.rest, ::Run.PendingInput) << c.pending;
  }
}

TEST_F(MenusTest, TextFilePausesAtEnter) {
  ScopedTempDir dir;
  // Covers a colour tag that vanishes for a plain caller, a pause on its own line and one inside a
  // line in lower case, a bare LF sent as CR LF, and text after the 0x1a byte that is not shown.
  WriteHostFile(dir.path + "HELP.OEC",
                "Hello [cyan on black]x\r\n[ENTER]\r\nPage 1 [enter] more\r\nlast\n\x1a" "junk");
  line.Type("\r\r");
  ShowTextFile(0, true, dir.path + "HELP.OEC");
  EXPECT_EQ("Hello x\r\nPress Enter to Continue \r\nPage 1 Press Enter to Continue \r\n more\r\nlast\r\n",
            Sent());
  ShowTextFile(0, false, dir.path + "MISSING.OEC");
  EXPECT_EQ("", Sent());
  line.Type("\r");
  ShowTextFile(0, true, dir.path + "MISSING.OEC");
  EXPECT_EQ("\r\nSorry, there's no help available at this point.\r\n\r\nPress Enter to Continue \r\n", Sent());
}

TEST_F(MenusTest, StatusLineText) {
  struct Case {
    uint32_t baud;
    int16_t minutes;
    bool colour;
    std::string info;
  };
  // The last row shows the cuts: 65536 + 9600 keeps its low 16 bits, 9600, and 300 minutes keep
  // their low 8 bits, 300 - 256 = 44.
  const Case kCases[] = {
      {2400, 45, true, "  User: Ann Caller  Baud: 2400 [45]"},
      {0, 45, false, "  User: Ann Caller  (Local) [45]"},
      {65536 + 9600, 300, true, "  User: Ann Caller  Baud: 9600 [44]"},  // low bits only
  };
  for (const Case& c : kCases) {
    ::Run.BaudRate = c.baud;
    ::Run.MinutesLeft = c.minutes;
    // The visible parts are 15 characters of name and version, 56 of padded info and 7 of key
    // hint, 78 together.
    std::string expected = std::string("\x1b[0;47;30m\x1b[K") +
                           (c.colour ? "\x1b[0;1;44;33m" : "\x1b[0;1;47;37m") + " Tolvarn v1.7  " +
                           "\x1b[0;47;30m" + PadRight(c.info, 56, ' ') + "^X=End ";
    EXPECT_EQ(expected, StatusLineText(c.colour)) << c.info;
  }
  // Control bytes in the caller's name are shown as spaces.
  PutAsciiz(BbsUser.Raw.data() + kUserName, kUserNameWidth, "Ann\x1b[2J\aCaller");
  ::Run.BaudRate = 0;
  EXPECT_NE(std::string::npos, StatusLineText(true).find("User: Ann [2J Caller  (Local)"));
}

// The characters a terminal shows of a bottom-line draw: escape sequences
// dropped.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      out.push_back(bytes[i]);
      continue;
    }
    if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Stops on the sequence's final byte, which the loop's own ++i then steps over: in
      // "\x1b[2Kab" the scan ends at K and "a" is the next character kept.
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// Setting the size on the master side changes what the console's side of the terminal reports. A
// failed ASSERT here leaves only this helper, not the calling test.
void SetConsoleSize(int master, unsigned short columns) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = columns;
  ASSERT_EQ(0, ioctl(master, TIOCSWINSZ, &ws));
}

TEST_F(MenusTest, StatusLineFitsTheConsole) {
  Config.StatusLine = true;
  ::Run.MinutesLeft = 45;
  const std::string full = Visible(StatusLineText(true));
  ASSERT_EQ(78u, full.size());
  // The expected length is the smaller of 78 and columns - 1, so the last column stays free: 79
  // columns still show all 78, 78 columns show 77. The size must be read afresh at each draw.
  static const struct {
    unsigned short columns;
    std::size_t shown;
  } kCases[] = {{120, 78}, {80, 78}, {79, 78}, {78, 77}, {40, 39}, {10, 9}, {1, 0}};
  for (const auto& c : kCases) {
    SetConsoleSize(console.master, c.columns);
    DrawStatusLine();
    EXPECT_EQ(full.substr(0, c.shown), Visible(Echoed())) << c.columns << " columns";
  }
}

using MenusDeathTest = MenusTest;

TEST_F(MenusDeathTest, StatusLineIsClearedWhenTheRunEnds) {
  Config.StatusLine = true;
  // The statement runs in a child process, so the parent's state is untouched, but both share the
  // terminal and the child's output can be read here afterwards.
  EXPECT_EXIT(
      {
        DrawStatusLine();
        FatalCheck(255, "  TIME - Inactivity", "");
      },
      ::testing::ExitedWithCode(1), "Inactivity");
  // The child gave the shared terminal its modes back: raw again.
  ASSERT_TRUE(ConsoleUseDeviceForTest(console.slave_path));
  std::string echoed = Echoed();
  // The search for the clearing sequence starts at the last draw, because one sent before it would
  // prove nothing.
  std::size_t drawn = echoed.rfind("Tolvarn v");
  ASSERT_NE(std::string::npos, drawn) << echoed;
  EXPECT_NE(std::string::npos, echoed.find("\x1b[2K", drawn)) << "the line stayed on the screen";
}

// The banner that follows clears the screen: the opening screen must wait.
TEST_F(MenusTest, ShippedOpeningScreenEndsWithAPause) {
  // One Enter answers one pause; a further pause in the file would find no key waiting.
  line.Type("\r");
  ShowTextFile(0, false, std::string(TOLVARN_SOURCE_DIR) + "/help/INITIAL.OEC");
  const std::string sent = Sent();
  // Looking for the pause only from the closing sentence on keeps an earlier one from passing the
  // test.
  const std::size_t last_line = sent.find("upload your replies on your next call.");
  ASSERT_NE(std::string::npos, last_line) << sent;
  EXPECT_NE(std::string::npos, sent.find("Press Enter to Continue", last_line)) << sent;
}

TEST_F(MenusTest, StatusLineOnlyOnTheLocalScreen) {
  Config.StatusLine = true;
  line.Type("q");
  // DrawStatusLine is not called here: showing the menu has to bring the line up by itself.
  ShowMenu(0, MainMenuSpec());
  EXPECT_EQ(std::string::npos, Sent().find("Tolvarn v"));
  EXPECT_NE(std::string::npos, Echoed().find(" Tolvarn v1.7 "));
}

}  // namespace
