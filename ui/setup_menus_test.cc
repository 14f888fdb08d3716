// Tests of the configuration menu, the user options and the protocol and
// compressor choosers.
#include "ui/setup_menus.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/console_test_helper.h"
#include "tests/testutil.h"
#include "ui/door_user.h"

namespace {

// Every command comes from the type-ahead, so no menu here waits for a key;
// the echo goes nowhere.
class SetupMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    Config.LogMode = 2;
    // Two entries make 3 the first number past the list, which the "3Q" row of the protocol test
    // relies on. Menu numbers count from 1, so 2 picks Protocols[1], Kermit, and 0 stands for
    // none.
    Config.ProtocolCount = 2;
    Config.Protocols[0].Name = "ZMODEM";
    Config.Protocols[1].Name = "Kermit";
    Config.CompressorCount = 1;
    Config.Compressors[0].Name = "ZIP";
    ::Run.PortNumber = 255;
    ::Run.LocalMode = true;
    ASSERT_TRUE(ConsoleUseDeviceForTest(""));
    ConsoleDetach();
    OpenLog(dir.path + "TOLVARN.LOG");
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the log is closed while dir
    // still exists.
    CloseLog();
    (void)ConsoleUseDeviceForTest("");
  }
  // Reads the file while the log is still open, so the checks need each entry to have reached the
  // file before CloseLog.
  std::string Log() { return ReadHostFile(dir.path + "TOLVARN.LOG"); }

  ScopedTempDir dir;
};

TEST_F(SetupMenusTest, OptionsToggleUnlessForced) {
  struct Case {
    const char* typed;
    bool force_news;
    bool exclude_alias;
    // The whole option byte is compared, so a key that disturbs a neighbouring bit fails too. In
    // the first row N sets 0x04 and W sets 0x08, giving 0x0c.
    uint8_t before;
    uint8_t after;
    const char* why;
  } cases[] = {
      {"NWQ", false, false, 0x00, 0x0c, "News and Welcome Screen toggled on one line"},
      {"NNHQ", false, false, 0x80, 0x00, "toggled twice is unchanged; Help Novice off"},
      {"NQ", true, false, 0x04, 0x04, "FORCE NEWS keeps News on"},
      {"AQ", false, true, 0x00, 0x00, "EXCLUDE ALIAS keeps Alias scanned off"},
      {"DFGBQ", false, false, 0x00, 0x72, "the other four keys"},
  };
  for (const Case& c : cases) {
    // Both switches are set anew for each row, so forcing from one row can't leak into the next.
    Config.ForceNews = c.force_news;
    Config.ExcludeAlias = c.exclude_alias;
    DoorUser.Options = c.before;
    ::Run.PendingInput = c.typed;
    // Returns only because each typed string ends in Q; without it the menu would go on to wait
    // for a key.
    UserOptionsMenu();
    EXPECT_EQ(c.after, DoorUser.Options) << c.typed << ": " << c.why;
    EXPECT_EQ("", ::Run.PendingInput) << c.typed;
  }
}

TEST_F(SetupMenusTest, MarksFollowForcingAndBits) {
  Config.ExcludeAlias = true;
  Config.ForceNews = true;
  // Only the Welcome bit is set, so News shows a forced YES although its own bit is clear: forcing
  // wins over the stored value.
  DoorUser.Options = 0x08;  // Welcome Screen
  struct Case {
    int bit;
    const char* mark;
  } cases[] = {
      {kOptionAlias, "[lightred on black]NO  +[cyan on black]"},
      {kOptionNews, "[lightgreen on black]YES +[cyan on black]"},
      {kOptionWelcome, "[green on black]YES  [cyan on black]"},
      {kOptionGoodbye, "[red on black]NO   [cyan on black]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mark, OptionMark(OptionMarkKindFor(c.bit))) << c.bit;
  // 0 and 5 lie just outside the mark kinds, which run from 1 to 4.
  EXPECT_EQ("", OptionMark(0));
  EXPECT_EQ("", OptionMark(5));
}

TEST_F(SetupMenusTest, ProtocolChoiceByNumber) {
  struct Case {
    const char* typed;
    uint8_t before;
    uint8_t after;
    const char* log;  // expected log line text, or nullptr
    const char* why;
  } cases[] = {
      {"2Q", 1, 2, "Protocol Kermit", "a listed number"},
      {"3Q", 1, 1, nullptr, "beyond the list: unchanged, and Q still taken"},
      {"0Q", 2, 0, "Protocol None", "0 selects none"},
      {"1 2Q", 0, 2, "Protocol Kermit", "two numbers in turn"},
  };
  for (const Case& c : cases) {
    SetDoorProtocol(c.before);
    ::Run.PendingInput = c.typed;
    ProtocolMenu();
    EXPECT_EQ(c.after, DoorProtocol()) << c.typed << ": " << c.why;
    // A row with nullptr checks only the protocol number, not that the log stayed silent.
    if (c.log) {
      EXPECT_NE(std::string::npos, Log().find(std::string(" TOLV ") + c.log)) << c.why;
    }
  }
}

TEST_F(SetupMenusTest, TypeAheadFlowsThroughTheConfigurationMenu) {
  // C opens the compressor menu, 1 chooses, Q back; U options, N, Q back;
  // Q leaves.
  SetDoorCompressor(0);
  ::Run.PendingInput = "C1QUNQQ";
  ConfigurationMenu();
  // Choice 1 is Compressors[0], the ZIP entry from SetUp.
  EXPECT_EQ(1, DoorCompressor());
  EXPECT_TRUE(OptionSet(kOptionNews));
  EXPECT_EQ("", ::Run.PendingInput);
  EXPECT_NE(std::string::npos, Log().find(" TOLV Compressor ZIP"));
}

}  // namespace
