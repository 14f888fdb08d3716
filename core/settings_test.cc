// Tests of the configuration reader: defaults, every keyword, the line
// syntax and loading a file from disk.
#include "core/settings.h"
#include "platform/dos_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <string>

#include "core/opus_files.h"
#include "core/run_values.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// Checks the configuration reader by feeding it text or files and then reading the process-wide
// Config and ConfigNotes, the only places results appear. Every fixture test starts from defaults,
// because SetUp resets Config, but loads of text within one test add up until ResetSettings is
// called again. Loads from a file reset by themselves. Run.TaskNumber and the environment also
// feed the defaults, and no reset restores those, so a change to them outlives the test that makes
// it.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
  }
  // Text is applied on top of whatever Config holds. Only ConfigNotes is emptied first, so a test
  // that needs defaults between two loads has to reset in between.
  static void Load(const std::string& text) { ApplyConfigurationText(text); }
};

// Gives flags as words, so that one table row can check several by joining them: "onoffon" is
// three flags in order.
std::string Flag(bool b) { return b ? "on" : "off"; }

TEST_F(SettingsTest, Defaults) {
  EXPECT_EQ("BBSID", Config.BbsId.str());
  EXPECT_EQ(0, Config.CompressorCount);
  EXPECT_EQ(0, Config.ProtocolCount);
  EXPECT_EQ("\\TOLVARN$.TMP", Config.WorkDir.str());
  EXPECT_EQ("TOLVARN.LOG", Config.LogFile.str());
  EXPECT_EQ(2, Config.LogMode);
  EXPECT_EQ("TOLVARN$.LOC", Config.QwkDownloadDir.str());
  EXPECT_EQ("TOLVARN$.LOC", Config.QwkUploadDir.str());
  EXPECT_EQ(0, Config.QwkAreaNumber);
  EXPECT_EQ(10, Config.TimeLimit);
  EXPECT_EQ(0, Config.Refund);
  EXPECT_EQ(3, Config.IdleTime);
  EXPECT_EQ(200, Config.MaxMessages);
  // Unset differs from 0: "MAXMSGS PROPORTIONAL" without a number stores 0, while a plain number
  // clears the optional again.
  EXPECT_FALSE(Config.MaxMessagesPerSpeed.has_value());
  EXPECT_EQ(227, Config.LineEndByte);
  EXPECT_EQ(60, Config.MaxLines);
  EXPECT_EQ("NUL", Config.BadPath.str());
  EXPECT_TRUE(Config.Beep);
  EXPECT_FALSE(Config.MsgId);
  // ResetSettings overwrites the member's initial "ff" with the hex of the task number's low byte,
  // so this holds only while that byte is 255, as with -1.
  EXPECT_EQ("ff", Config.TaskHex.str()) << "no task number";
  EXPECT_FALSE(Config.ProgramDir.empty());
  EXPECT_EQ('/', Config.ProgramDir.back());
  // SharedFilesDir gives the program's own directory unless the program sits in a "bin" directory
  // without help screens and with a "share/tolvarn" beside it.
  EXPECT_EQ(Config.ProgramDir, Config.HelpPath);
}

// The value is put in upper case before ".PRM" is searched for, so "bbs.prm" does not get a second
// extension. An empty value still gives ".PRM", which is the default path when OPUS is not set.
TEST(PrmPathFromOpus, Table) {
  struct Case {
    const char* opus;
    const char* prm;
  } cases[] = {
      {"C:\\OPUS\\BBS", "C:\\OPUS\\BBS.PRM"},
      {"c:\\opus\\bbs.prm", "C:\\OPUS\\BBS.PRM"},
      {"", ".PRM"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.prm, PrmPathFromOpus(c.opus)) << c.opus;
  // The separator stays on the result, so callers can append a file name directly. Either kind
  // counts, and a bare name gives an empty directory rather than ".".
  EXPECT_EQ("/usr/lib/tolvarn/", DirectoryOf("/usr/lib/tolvarn/tolvarn"));
  EXPECT_EQ("C:\\DOOR\\", DirectoryOf("C:\\DOOR\\TOLVARN.EXE"));
  EXPECT_EQ("", DirectoryOf("tolvarn"));
}

// One configuration text and what one field reads afterwards.
struct KeywordCase {
  const char* text;
  // Called after the text is loaded. The entries are lambdas without captures, which convert to a
  // plain function pointer and read the global Config.
  std::string (*field)();
  const char* expected;
};

// Rows pin the edge cases as well as the plain ones. NEWLINE 300 wraps to a byte, 300 - 256 = 44.
// MAXREPSIZE -1 keeps 10240, because a limit below 0 is refused, while 0 is taken. LOGMODE NORMAL
// changes nothing, so an earlier TERSE stays at 1. A result of -99 stands for an unset optional.
// In the PACKER and PROTOCOL rows each sub-keyword fills entries by its own count, so the lines
// may come in any order and a command can arrive before its name.
const KeywordCase kKeywordCases[] = {
    {"BBSID mybbs1234", [] { return Config.BbsId.str(); }, "MYBBS123"},
    {"PRM c:\\opus\\x.prm", [] { return Config.PrmPath.str(); }, "c:\\opus\\x.prm"},
    {"LOCALUSER C:\\L.DAT", [] { return Config.LocalUserFile.str(); }, "C:\\L.DAT"},
    {"TEMPDIR C:\\WORK\\", [] { return Config.WorkDir.str(); }, "C:\\WORK"},
    {"TEMPDIR /tmp/work/", [] { return Config.WorkDir.str(); }, "/tmp/work"},
    {"TEMPDIR C:\\NODE##", [] { return Config.WorkDir.str(); }, "C:\\NODEff"},
    {"NEWS N.TXT", [] { return Config.NewsFile.str(); }, "N.TXT"},
    {"GOODBYE G.TXT", [] { return Config.GoodbyeFile.str(); }, "G.TXT"},
    {"WELCOME W.TXT", [] { return Config.WelcomeFile.str(); }, "W.TXT"},
    {"NEWFILES F.TXT", [] { return Config.NewFilesFile.str(); }, "F.TXT"},
    {"BULLETINS C:\\BLT", [] { return Config.BulletinDir.str(); }, "C:\\BLT\\"},
    {"BULLETINS /blt/", [] { return Config.BulletinDir.str(); }, "/blt/"},
    {"LOCALQWK C:\\QWK\\", [] { return Config.LocalQwkDir.str(); }, "C:\\QWK"},
    {"LOCALREP C:\\REP\\", [] { return Config.LocalRepDir.str(); }, "C:\\REP"},
    {"LOGFILE C:\\TOLV##.LOG", [] { return Config.LogFile.str(); }, "C:\\TOLVff.LOG"},
    {"MSGID", [] { return Flag(Config.MsgId); }, "on"},
    {"LOGMODE terse", [] { return std::to_string(Config.LogMode); }, "1"},
    {"LOGMODE TRACE", [] { return std::to_string(Config.LogMode); }, "3"},
    {"LOGMODE TERSE\nLOGMODE NORMAL", [] { return std::to_string(Config.LogMode); }, "1"},
    {"TIMELIMIT 30", [] { return std::to_string(Config.TimeLimit); }, "30"},
    {"TIMELIMIT -5", [] { return std::to_string(Config.TimeLimit); }, "-5"},
    {"TIMELIMIT abc", [] { return std::to_string(Config.TimeLimit); }, "10"},
    {"REFUND 50", [] { return std::to_string(Config.Refund); }, "50"},
    {"REFUND abc", [] { return std::to_string(Config.Refund); }, "0"},
    {"IDLETIME 5", [] { return std::to_string(Config.IdleTime); }, "5"},
    {"IDLETIME abc", [] { return std::to_string(Config.IdleTime); }, "3"},
    {"MAXMSGS 500", [] { return std::to_string(Config.MaxMessages); }, "500"},
    {"MAXREPSIZE 2048", [] { return std::to_string(Config.MaxRepSizeK); }, "2048"},
    {"MAXREPSIZE 0", [] { return std::to_string(Config.MaxRepSizeK); }, "0"},  // no limit
    {"MAXREPSIZE -1", [] { return std::to_string(Config.MaxRepSizeK); }, "10240"},
    {"MAXUNPACK lots", [] { return std::to_string(Config.MaxUnpackK); }, "65536"},
    {"maxunpack 512", [] { return std::to_string(Config.MaxUnpackK); }, "512"},
    {"MAXREPLIES 50", [] { return std::to_string(Config.MaxReplies); }, "50"},
    {"MAXORPHANS 5", [] { return std::to_string(Config.MaxOrphans); }, "5"},
    {"MAXMSGS abc", [] { return std::to_string(Config.MaxMessages); }, "200"},
    {"MAXMSGS 70000", [] { return std::to_string(Config.MaxMessages); }, "70000"},
    {"MAXMSGS PROPORTIONAL 10", [] { return std::to_string(Config.MaxMessagesPerSpeed.value_or(-99)); }, "10"},
    {"MAXMSGS proportional", [] { return std::to_string(Config.MaxMessagesPerSpeed.value_or(-99)); }, "0"},
    {"MAXMSGS PROPORTIONAL 10\nMAXMSGS 50", [] { return std::to_string(Config.MaxMessagesPerSpeed.value_or(-99)); }, "-99"},
    {"BBSWHERE Somewhere,   Far  Away", [] { return Config.BbsWhere.str(); }, "Somewhere, Far Away"},
    {"BBSPHONE +1 555 0100", [] { return Config.BbsPhone.str(); }, "+1 555 0100"},
    {"FORCE NEWS", [] { return Flag(Config.ForceNews); }, "on"},
    {"FORCE welcome", [] { return Flag(Config.ForceWelcome); }, "on"},
    {"FORCE GOODBYE", [] { return Flag(Config.ForceGoodbye); }, "on"},
    {"FORCE NEWFILES", [] { return Flag(Config.ForceNewFiles); }, "on"},
    {"FORCE BULLETINS", [] { return Flag(Config.ForceBulletins); }, "on"},
    {"FORCE REPLIES", [] { return Flag(Config.ForceReplies); }, "on"},
    {"FORCE NOVICE", [] { return Flag(Config.ForceNovice); }, "on"},
    {"EXCLUDE ALIAS", [] { return Flag(Config.ExcludeAlias); }, "on"},
    {"NEWLINE 300", [] { return std::to_string(Config.LineEndByte); }, "44"},
    {"NEWLINE x", [] { return std::to_string(Config.LineEndByte); }, "0"},
    {"SHOW KLUDGE", [] { return Flag(Config.ShowKludges); }, "on"},
    {"show kludges", [] { return Flag(Config.ShowKludges); }, "on"},
    {"SHOW OTHER", [] { return Flag(Config.ShowKludges); }, "off"},
    {"MAXLINES 99", [] { return std::to_string(Config.MaxLines); }, "99"},
    {"MAXLINES x", [] { return std::to_string(Config.MaxLines); }, "0"},
    {"BADPATH C:\\BAD", [] { return Config.BadPath.str(); }, "C:\\BAD\\"},
    {"STATUS", [] { return Flag(Config.StatusLine); }, "on"},
    {"ALTER", [] { return Flag(Config.AlterTearLine); }, "on"},
    {"REDIRECT", [] { return Flag(Config.Redirect); }, "on"},
    {"HELPPATH C:\\HELP\\", [] { return Config.HelpPath; }, "C:\\HELP\\"},
    {"HELPPATH C:\\HELP", [] { return Config.HelpPath; }, "C:\\HELP\\"},
    {"KEEPTEMP", [] { return Flag(Config.KeepTemp); }, "on"},
    {"NOORIGIN", [] { return Flag(Config.NoOrigin); }, "on"},
    {"ALTERORIGIN", [] { return Flag(Config.AlterOrigin); }, "on"},
    {"NOBEEP", [] { return Flag(Config.Beep); }, "off"},
    {"qwke", [] { return Flag(Config.Qwke); }, "on"},
    {"BBSID X", [] { return Flag(Config.Qwke); }, "off"},
    {"QWKAREA 12", [] { return std::to_string(Config.QwkAreaNumber) + " " + Config.QwkAreaText.str() + " " + Config.QwkDownloadDir.str(); }, "12 12 TOLVARN$.LOC"},
    {"QWKAREA C:\\QWK", [] { return std::to_string(Config.QwkAreaNumber) + " " + Config.QwkAreaText.str() + " " + Config.QwkDownloadDir.str() + " " + Config.QwkUploadDir.str(); }, "0 0 C:\\QWK C:\\QWK"},
    // Line syntax.
    {"backup %PACKER TEXT ZIP", [] { return std::to_string(Config.CompressorCount); }, "0"},
    {"PACKER TEXT ZIP % old", [] { return Config.Compressors[0].Name.str(); }, "ZIP"},
    {"packer text Zip Archiver", [] { return Config.Compressors[0].Name.str(); }, "Zip Archiver"},
    {"  \tPACKER\t\tTEXT   ARJ", [] { return Config.Compressors[0].Name.str(); }, "ARJ"},
    {"PACKER TEXT", [] { return std::to_string(Config.CompressorCount); }, "0"},
    {"TIMELIMIT", [] { return std::to_string(Config.TimeLimit); }, "10"},
    {"MSGID\r\nNOBEEP\rSTATUS", [] { return Flag(Config.MsgId) + Flag(Config.Beep) + Flag(Config.StatusLine); }, "onoffon"},
    {"MSGID\x1aNOBEEP", [] { return Flag(Config.MsgId) + Flag(Config.Beep); }, "onon"},
    {"PACKER TEXT ZIP\nPROTOCOL TEXT ZMODEM\nPACKER COMPRESS PKZIP -a", [] { return Config.Compressors[0].Name + "|" + Config.Compressors[0].CompressCommand.str() + "|" + Config.Protocols[0].Name.str(); }, "ZIP|PKZIP -a|ZMODEM"},
    {"PROTOCOL UPLOAD rz\nPROTOCOL DOWNLOAD sz -b\nPROTOCOL TEXT Z", [] { return Config.Protocols[0].Name + "|" + Config.Protocols[0].DownloadCommand.str() + "|" + Config.Protocols[0].UploadCommand.str() + "|" + std::to_string(Config.ProtocolCount); }, "Z|sz -b|rz|1"},
    {"PACKER UNCOMPRESS unzip -o\nPACKER TEXT A\nPACKER TEXT B", [] { return Config.Compressors[0].DecompressCommand + "|" + Config.Compressors[1].DecompressCommand.str() + "|" + std::to_string(Config.CompressorCount); }, "unzip -o||2"},
    {"ASSIGN c:\\opus\\ d:\\bbs\\", [] { return Config.Assigns[0].From + ">" + Config.Assigns[0].To.str() + " " + std::to_string(Config.AssignCount); }, "C:\\OPUS\\>D:\\BBS\\ 1"},
    {"ASSIGN C:", [] { return std::to_string(Config.AssignCount); }, "0"},
};

TEST_F(SettingsTest, Keywords) {
  for (const KeywordCase& c : kKeywordCases) {
    // Needed for each row, since many expect a default to survive: "SHOW OTHER" expects off right
    // after two rows that turn the same flag on.
    ResetSettings();
    Load(c.text);
    EXPECT_EQ(c.expected, c.field()) << "config: " << c.text;
  }
}

TEST_F(SettingsTest, ListsStopAtTheirLimits) {
  std::string text;
  // Nine lines of a kind against room for eight. StoreNext returns once the count reaches the
  // array size, so the first eight stay and the ninth overwrites nothing.
  for (int i = 1; i <= 9; ++i) {
    std::string n = std::to_string(i);
    text += "PACKER TEXT P" + n + "\nPACKER COMPRESS C" + n + "\nPROTOCOL TEXT T" + n + "\n";
  }
  // The " T" matters: ASSIGN needs three tokens, and a line without a second value would be noted
  // instead of stored.
  for (int i = 1; i <= 6; ++i) text += "ASSIGN F" + std::to_string(i) + " T\n";
  Load(text);
  EXPECT_EQ(8, Config.CompressorCount);
  EXPECT_EQ("P8", Config.Compressors[7].Name.str());
  // COMPRESS lines have their own count, so the eighth command lands beside the eighth name
  // although the two kinds alternate in the text.
  EXPECT_EQ("C8", Config.Compressors[7].CompressCommand.str());
  EXPECT_EQ(8, Config.ProtocolCount);
  EXPECT_EQ(5, Config.AssignCount);
  EXPECT_EQ("F5", Config.Assigns[4].From.str());
}

TEST_F(SettingsTest, JoinedValuesAreCutOneShortOfTheField) {
  std::string forty(40, 'n');
  std::string ninety(75, 'c');
  // Name holds 30 characters and StoreNext passes 30 - 1, hence 29. Each command word has 75
  // characters, below the token limit of 80, so the cut to 79 can only come from joining them: 75
  // + 1 + 75 = 151.
  Load("PACKER TEXT " + forty + "\nPACKER COMPRESS " + ninety + " " + ninety + "\n");
  EXPECT_EQ(std::string(29, 'n'), Config.Compressors[0].Name.str());
  EXPECT_EQ(79u, Config.Compressors[0].CompressCommand.size());
  std::string words;
  // With the keyword these 19 words make exactly 20 tokens, so none is dropped. Joined they would
  // be 19 * 80 + 18 = 1538 characters, far above the 254 that are kept.
  for (int i = 0; i < 19; ++i) words += " " + std::string(80, 'w');
  Load("BBSWHERE" + words);
  EXPECT_EQ(254u, Config.BbsWhere.size()) << "cut one short of the field";
}

TEST_F(SettingsTest, LineSyntaxLimits) {
  // Only the first 4096 characters of a line count (longer than a DOS
  // line, for host paths).
  Load(std::string(4091, ' ') + "MSGID");
  // 4091 blanks and 5 letters make 4096, so the whole keyword still fits.
  EXPECT_TRUE(Config.MsgId);
  // Without this the flag from the first load would still be on and the next check could not show
  // that the keyword was lost.
  ResetSettings();
  Load(std::string(4092, ' ') + "MSGID");
  // One blank more and the last letter falls off. The line then reads "MSGI", an unknown keyword.
  EXPECT_FALSE(Config.MsgId);

  // Only the first 20 tokens count: of 23 area numbers, 1..18 are added.
  ResetSettings();
  std::string line = "FORCE AREA";
  for (int i = 1; i <= 23; ++i) line += " " + std::to_string(i);
  Load(line);
  // FORCE and AREA use two of the 20 tokens, which leaves room for 18 numbers.
  EXPECT_TRUE(AreaInBitmap(Config.ForcedAreas, 18));
  EXPECT_FALSE(AreaInBitmap(Config.ForcedAreas, 19));

  // A token is cut at 80 characters, a host path never.
  ResetSettings();
  Load("BBSPHONE " + std::string(90, 'p'));
  // The cut happens in Tokenize, per word. The joined value of BBSPHONE could hold up to 254.
  EXPECT_EQ(80u, Config.BbsPhone.size());
  // The path has 1 + 300 + 9 = 310 characters. Its leading "/" exempts it both from the token cut
  // and from the length check in PathValue, so no note appears either.
  const std::string host = "/" + std::string(300, 'h') + "/OPUS.PRM";
  Load("PRM " + host);
  EXPECT_EQ(host, Config.PrmPath.str());
  EXPECT_TRUE(ConfigNotes.empty());
}

// A DOS text longer than its maximum is never cut silently: a path is
// noted (the call stops on it), the BBSID is cut and noted.
TEST_F(SettingsTest, LongDosTextsAreNoted) {
  // Most paths here are one character too long: 3 + 77 = 80 against 79, and 3 + 65 = 68 against
  // 67. The PRM value of 93 is first cut to 80 as a token, which is still over 79, so the token
  // limit must stay above the path maximum for the note to appear.
  struct Case {
    std::string line;
    const char* keyword;
    const char* problem;
    bool stops;
  } cases[] = {
      {"TEMPDIR C:\\" + std::string(77, 'w'), "TEMPDIR", "longer than 79 characters", true},
      {"LOCALQWK C:\\" + std::string(65, 'q'), "LOCALQWK", "longer than 67 characters", true},
      {"QWKAREA C:\\" + std::string(65, 'q'), "QWKAREA", "longer than 67 characters", true},
      {"PRM C:\\" + std::string(90, 'p'), "PRM", "longer than 79 characters", true},
      {"BBSID SAMPLEBBSX", "BBSID", "longer than 8 characters: packets are SAMPLEBB.QWK", false},
  };
  for (const Case& c : cases) {
    ResetSettings();
    Load(c.line);
    // Asserted rather than expected, because the lines below index the first note.
    ASSERT_EQ(1u, ConfigNotes.size()) << c.line;
    EXPECT_EQ(c.keyword, ConfigNotes[0].Keyword);
    EXPECT_EQ(c.problem, ConfigNotes[0].Problem) << c.line;
    EXPECT_EQ(c.stops, ConfigNotes[0].Stops) << c.line;
  }
  ResetSettings();
  // 3 + 76 = 79 and 3 + 64 = 67: a value exactly at its maximum is accepted.
  Load("TEMPDIR C:\\" + std::string(76, 'w') + "\nLOCALQWK C:\\" + std::string(64, 'q'));
  EXPECT_TRUE(ConfigNotes.empty()) << "at their maxima";
}

TEST_F(SettingsTest, AreaLists) {
  // A token that is no number, or lies outside 0 to 32767, is skipped and the rest of the line
  // still counts, so 5 is added after "x" and 40000. "$10" is read as hexadecimal 16. The second
  // FORCE AREA line adds to the first instead of replacing it.
  Load("FORCE AREA 1 2 x 40000 5\nEXCLUDE AREAS $10 32767 -1\nFULLSCAN AREA 0\nFORCE AREA 7");
  for (uint32_t n : {1u, 2u, 5u, 7u}) EXPECT_TRUE(AreaInBitmap(Config.ForcedAreas, n)) << n;
  for (uint32_t n : {0u, 3u, 4u, 6u}) EXPECT_FALSE(AreaInBitmap(Config.ForcedAreas, n)) << n;
  EXPECT_TRUE(AreaInBitmap(Config.ExcludedAreas, 16));
  EXPECT_TRUE(AreaInBitmap(Config.ExcludedAreas, 32767));
  EXPECT_TRUE(AreaInBitmap(Config.FullScanAreas, 0));
}

TEST_F(SettingsTest, TaskHexInPaths) {
  struct Case {
    // Only the low byte reaches the path: 10 gives "0a", -1 gives 255 and so "ff", and 256 gives
    // "00".
    int16_t task;
    const char* work_dir;
  } cases[] = {{3, "C:\\NODE03"}, {10, "C:\\NODE0a"}, {-1, "C:\\NODEff"}, {256, "C:\\NODE00"}};
  for (const Case& c : cases) {
    ::Run.TaskNumber = c.task;
    // Has to come after the task number is set and before the load: it computes TaskHex, and the
    // TEMPDIR handler puts that into the path while the line is handled.
    ResetSettings();
    Load("TEMPDIR C:\\NODE##\\");
    EXPECT_EQ(c.work_dir, Config.WorkDir.str()) << "task " << c.task;
  }
}

TEST_F(SettingsTest, AssignsApplyInOrder) {
  Load("ASSIGN C:\\OPUS\\ D:\\BBS\\\nASSIGN D: E:\nASSIGN X:\\ X:\\SUB\\");
  EXPECT_EQ("E:\\BBS\\MSG\\", ApplyAssigns("C:\\OPUS\\MSG\\"));
  // HandleAssign puts both texts of a pair in upper case but the path is left as given, so a
  // lower-case path matches no pair.
  EXPECT_EQ("c:\\opus\\msg\\", ApplyAssigns("c:\\opus\\msg\\")) << "compared unchanged";
  // Just one "SUB\" is expected: text that was put in must not be matched again, or this pair
  // would never come to an end.
  EXPECT_EQ("X:\\SUB\\A\\", ApplyAssigns("X:\\A\\")) << "to-text holding its from-text";
}

TEST_F(SettingsTest, LinesPassedOverAreNotedWithTheirNumbers) {
  // CR LF, a lone CR and a lone LF each end a line; comments and blank
  // lines count too.
  Load("BBSID X\r\n% comment\r\n\r\nMAXMSG 3\rPAKCER TEXT Zip\n"
       "PACKER COMPRES zip\nFORCE NEWZ\nLOGMODE VERBOSE\nLOGMODE NORMAL\nBBSID\nFORCE NEWS\n");
  struct Note {
    int line;
    const char* keyword;
    bool unknown;
  } want[] = {
      {4, "MAXMSG", true},         {5, "PAKCER", true},          {6, "PACKER COMPRES", true},
      {7, "FORCE NEWZ", true},     {8, "LOGMODE VERBOSE", true}, {10, "BBSID", false},
  };
  ASSERT_EQ(std::size(want), ConfigNotes.size());
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(want[i].line, ConfigNotes[i].Line) << want[i].keyword;
    EXPECT_EQ(want[i].keyword, ConfigNotes[i].Keyword);
    EXPECT_EQ(want[i].unknown, ConfigNotes[i].Unknown) << want[i].keyword;
  }
  EXPECT_TRUE(Config.ForceNews) << "lines after the noted ones still count";
  Load("BBSID Y\n");
  EXPECT_TRUE(ConfigNotes.empty()) << "each load starts afresh";
}

TEST_F(SettingsTest, DataDirectoryAndDefaultConfiguration) {
  ScopedTempDir dir;
  const std::string beside = DirectoryOf(DosProgramPath());
  // Cleared first, so that a value set in the tester's own environment cannot change the result.
  unsetenv("TOLVARN_DATA");
  ResetSettings();
  EXPECT_EQ(Config.ProgramDir, Config.DataDir);
  EXPECT_EQ(beside + "TOLVARN.CFG", DefaultConfigurationPath());
  setenv("TOLVARN_DATA", (dir.path + "data").c_str(), 1);
  ResetSettings();
  // The variable was set without a trailing separator and one is added. DataDir takes the
  // directory even though it does not exist yet.
  EXPECT_EQ(dir.path + "data/", Config.DataDir);
  // Unlike DataDir, the configuration path follows the variable only when the file is really
  // there.
  EXPECT_EQ(beside + "TOLVARN.CFG", DefaultConfigurationPath()) << "no TOLVARN.CFG there";
  std::filesystem::create_directories(dir.path + "data");
  WriteHostFile(dir.path + "data/TOLVARN.CFG", "BBSID X\n");
  EXPECT_EQ(dir.path + "data/TOLVARN.CFG", DefaultConfigurationPath());
  // The environment belongs to the whole process, so later tests would otherwise take DataDir from
  // this test's directory.
  unsetenv("TOLVARN_DATA");
}

TEST_F(SettingsTest, SharedFilesOfAnInstalledProgram) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir.path + "bin");
  // Set by hand because SharedFilesDir asks for the running program's directory only when this is
  // empty. The next test's SetUp puts the real one back.
  Config.ProgramDir = dir.path + "bin/";
  EXPECT_EQ(dir.path + "bin/", SharedFilesDir()) << "no share/tolvarn: beside the program";
  std::filesystem::create_directories(dir.path + "share/tolvarn");
  // The "/bin/" at the end of ProgramDir is replaced by "/share/tolvarn/", and the result counts
  // only if that directory exists.
  EXPECT_EQ(dir.path + "share/tolvarn/", SharedFilesDir());
  WriteHostFile(dir.path + "bin/MAIN.OEC", "help");
  // The bin directory was already searched before MAIN.OEC was written, so what was remembered of
  // it has to go before the next search.
  DosForgetCache();
  EXPECT_EQ(dir.path + "bin/", SharedFilesDir()) << "help screens beside the program win";
}

TEST_F(SettingsTest, MissingConfigurationEndsTheRun) {
  ScopedTempDir dir;
  std::string path = dir.path + "NONE.CFG";
  // The run ends in a child process, so the test program itself goes on. The explicit string
  // matcher compares the whole error output; a bare string would be taken as a regular expression,
  // in which the dots of the path match any character.
  EXPECT_EXIT(LoadConfiguration(path), ::testing::ExitedWithCode(1),
              ::testing::Matcher<const std::string&>("\nError DOO #1/2  File: " + path + "\n  " + path +
                                                     ": file not found\n"));
}

TEST_F(SettingsTest, WithoutOpusOrPrmLineThePrmCannotBeOpened) {
  ScopedTempDir dir;
  WriteHostFile(dir.path + "T.CFG", "MSGID\r\n");
  // OPUS is removed inside the child only, and before the load, because ResetSettings reads it
  // there. The load itself succeeds; the run ends in ReadSystemFiles, on the path ".PRM" made from
  // an empty value.
  EXPECT_EXIT(
      {
        unsetenv("OPUS");
        LoadConfiguration(dir.path + "T.CFG");
        ReadSystemFiles();
      },
      ::testing::ExitedWithCode(1),
      ::testing::Matcher<const std::string&>("\nError DOO #2/2  File: .PRM\n  " + DosHostPath(".PRM") +
                                             ": file not found\n"));
}

TEST_F(SettingsTest, LoadStartsFromTheDefaultsEachTime) {
  ScopedTempDir dir;
  SamplePrm prm;
  prm.system_dir = dir.path;
  prm.user_file_dir = dir.path;
  WriteHostFile(dir.path + "OPUS.PRM", PrmBytes(prm));
  WriteHostFile(dir.path + "SYSFILE.DAT", SysFileBytes({}));
  // Both files need their own PRM line, since each load resets PrmPath before it reads the text.
  WriteHostFile(dir.path + "A.CFG", "PRM " + dir.path + "OPUS.PRM\r\nMSGID\r\nBBSID AAA\r\n");
  WriteHostFile(dir.path + "B.CFG", "PRM " + dir.path + "OPUS.PRM\r\nBBSID BBB\r\n");
  LoadConfiguration(dir.path + "A.CFG");
  // Has to follow the load, which is what sets the PrmPath it opens.
  ReadSystemFiles();
  EXPECT_TRUE(Config.MsgId);
  LoadConfiguration(dir.path + "B.CFG");
  ReadSystemFiles();
  EXPECT_EQ("BBB", Config.BbsId.str());
  // B.CFG does not mention MSGID, so only the reset inside LoadConfiguration can have turned it
  // off.
  EXPECT_FALSE(Config.MsgId) << "A.CFG's settings are gone";
  EXPECT_EQ(UpperText(dir.path), Config.SystemDir.str()) << "the .PRM was read";
}

}  // namespace
