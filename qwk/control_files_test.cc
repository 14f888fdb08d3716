// Tests of CONTROL.DAT and DOOR.ID: the conferences listed, read-only
// marks, the date line and file names.
#include "qwk/control_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "qwk/control_files_test_helper.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// Builds a small sample board in a temporary directory, runs WriteControlFiles on it and compares
// the resulting files line by line. The fixture fills the global settings and caller record and
// fixes the clock, so the head of CONTROL.DAT is the same in each of its tests. A test describes
// its areas, calls Write, and reads the results through Work. The rules tests at the end need no
// files and call the functions directly.
PacketTime FixedNow() { return PacketTime{1994, 3, 5, 9, 7, 3}; }

class ControlFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the C: paths set below and those used by Write are meant to lead into
    // root_.
    UseSampleDrive(root_.path);
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
    Config.SystemDir = "C:\\OPUS\\";
    Config.SysopName = "Sam Sysop";
    Config.BbsId = "TOLVARN";
    Config.BbsWhere = "Somewhere, Earth";
    Config.BbsPhone = "1-555-0100";
    SampleCaller caller;  // "John Doe", privilege 80, no keys
    std::string bytes = CallerBytes(caller);
    // Replaces the whole caller record, so no name, key or privilege set by an earlier test is
    // left in the global.
    std::memcpy(BbsUser.Raw.data(), bytes.data(), kBbsUserSize);
    SetPacketClock(FixedNow);
    std::filesystem::create_directories(root_.path + "WORK");
    old_dir_ = DosCurrentDir();
  }
  void TearDown() override {
    // The clock is a global of the module; without this, later tests would go on seeing the fixed
    // time.
    SetPacketClock(nullptr);
    (void)DosChangeDir(old_dir_);
  }
  // WriteControlFiles works in the current directory, so WORK is entered only for that call. A
  // second call in one test replaces the board and the files, and picks up settings changed in
  // between.
  void Write(const std::vector<SampleArea>& areas) {
    SampleBbs bbs;
    bbs.areas = areas;
    WriteSampleBbs(root_.path, bbs);
    ASSERT_DOS_OK(DosChangeDir("C:\\WORK"));
    WriteControlFiles();
    ASSERT_DOS_OK(DosChangeDir(old_dir_));
  }
  // Reads by the host path, so it does not depend on the current DOS directory.
  std::string Work(const std::string& name) { return ReadHostFile(root_.path + "WORK/" + name); }

  ScopedTempDir root_;
  std::string old_dir_;
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The ten lines ahead of the conference count, with the date taken from FixedNow and the name in
// upper case.
const std::vector<std::string> kHead = {
    "Tolvarn Sample BBS", "Somewhere, Earth", "1-555-0100", "Sam Sysop, SYSOP", "0,TOLVARN",
    "03-05-1994,09:07:03", "JOHN DOE", "", "0", "0"};

// The caller has privilege 80 and no keys, so the areas asking for 100 or for a key are missing.
// Four of six remain, written as 3. Three are marked R/O for different reasons: the attribute bits
// 0x0c, a write privilege of 81, and a write key not held.
TEST_F(ControlFilesTest, ConferencesTheCallerMayRead) {
  Config.WelcomeFile = "C:\\BBS\\WELCOME.ANS";
  Config.NewsFile = "NEWS.TXT";
  SampleArea general{.number = 1, .name = "General"};
  SampleArea hidden{.number = 2, .name = "Hidden", .read_privilege = 100};
  SampleArea keyed{.number = 3, .name = "Keyed", .read_keys = 0x01};
  SampleArea read_only{.number = 6, .name = "Announcements", .attributes = 0x0c};
  SampleArea high_write{.number = 7, .name = "Lounge", .write_privilege = 81};
  SampleArea write_keys{.number = 300, .name = "Support", .write_keys = 0x02};
  Write({general, hidden, keyed, read_only, high_write, write_keys});

  std::vector<std::string> expected = kHead;
  for (const char* l : {"3", "1", "General", "6", "R/O Announcements", "7", "R/O Lounge", "300",
                        "R/O Support", "WELCOME.ANS", "NEWS.TXT", ""}) {
    expected.push_back(l);
  }
  EXPECT_EQ(Lines(expected), Work("CONTROL.DAT"));
}

TEST_F(ControlFilesTest, NoReadableAreaGivesMinusOne) {
  Write({SampleArea{.number = 1, .name = "Hidden", .read_privilege = 200}});
  std::vector<std::string> expected = kHead;
  // The count is followed directly by the three file names, all empty here.
  for (const char* l : {"-1", "", "", ""}) expected.push_back(l);
  EXPECT_EQ(Lines(expected), Work("CONTROL.DAT"));
}

TEST_F(ControlFilesTest, DoorId) {
  Write({SampleArea{}});
  // The space after 1.7 belongs to the version text and is part of the expected line.
  EXPECT_EQ(Lines({"DOOR = Tolvarn", "VERSION = 1.7 ", "SYSTEM = Opus 1.7x",
                   "CONTROLNAME = TOLVARN", "CONTROLTYPE = ADD", "CONTROLTYPE = DROP",
                   "CONTROLTYPE = RESET", "RECEIPT"}),
            Work("DOOR.ID"));
}

TEST_F(ControlFilesTest, ToReaderFileWithQwkeOnly) {
  SampleArea general{.number = 1, .name = "General"};
  SampleArea hidden{.number = 2, .name = "Hidden", .read_privilege = 100};
  Write({general, hidden});
  // Checked before the setting is turned on, since a file left by a first run would hide the
  // difference.
  EXPECT_FALSE(std::filesystem::exists(root_.path + "WORK/TOREADER.EXT"));

  Config.Qwke = true;
  // Areas are bits, eight to a byte: area 1 is bit 1 of byte 0, hence 0x02.
  Config.ForcedAreas[0] = 0x02;  // area 1 is scanned
  // The alias field may hold the spaces of an old record.
  std::memcpy(BbsUser.Raw.data() + kUserAlias, " Jack \0", 8);
  SampleArea netmail{.number = 3, .name = "Netmail", .attributes = 0x01};
  SampleArea echo{.number = 4, .name = "Echo with aliases", .attributes = 0x60};
  SampleArea private_only{.number = 5, .name = "Private", .attributes = 0x04};
  SampleArea public_only{.number = 6, .name = "Public", .attributes = 0x08};
  SampleArea read_only{.number = 7, .name = "Announcements", .attributes = 0x0c};
  SampleArea no_write{.number = 300, .name = "Support", .write_keys = 0x02};
  SampleArea excluded{.number = 301, .name = "Closed"};
  // Area 301 is byte 37, bit 5, because 37 * 8 = 296. Exclusion does not take the area off the
  // list; it only adds the R flag.
  Config.ExcludedAreas[301 / 8] |= 1 << (301 % 8);
  Write({general, hidden, netmail, echo, private_only, public_only, read_only, no_write, excluded});
  // Area 2 cannot be read and has no line. Area 3 gets R from its matrix bit, area 300 from the
  // missing write key. Area 7 has the private and public bits together, so it shows R and neither
  // P nor O.
  EXPECT_EQ(Lines({"ALIAS Jack", "AREA 1 a", "AREA 3 R", "AREA 4 EH", "AREA 5 P", "AREA 6 O",
                   "AREA 7 R", "AREA 300 R", "AREA 301 R"}),
            Work("TOREADER.EXT"));
  // The plain files stay as they are without the extension.
  EXPECT_NE(std::string::npos, Work("CONTROL.DAT").find("\r\n300\r\nR/O Support\r\n"));
}

TEST(ControlFilesRulesTest, ReadOnlyAreas) {
  // All bits of write_keys must be held: 0x03 against 0x01 lacks bit 1, while 0x07 has both and
  // one to spare. A privilege equal to the one asked is enough, so 10 passes for 10 and fails for
  // 11. With both attribute bits set, not even privilege 255 and every key help.
  static const struct {
    const char* why;
    uint16_t attributes;
    uint8_t write_privilege;
    uint32_t write_keys;
    uint8_t privilege;
    uint32_t keys;
    bool read_only;
  } kCases[] = {
      {"open area", 0, 0, 0, 10, 0, false},
      {"bits 2 and 3, even for the mightiest", 0x0c, 0, 0, 255, 0xffffffff, true},
      {"bit 2 alone", 0x04, 0, 0, 10, 0, false},
      {"a write key missing", 0, 0, 0x03, 10, 0x01, true},
      {"every write key held", 0, 0, 0x03, 10, 0x07, false},
      {"write privilege above the caller", 0, 11, 0, 10, 0, true},
      {"write privilege reached", 0, 10, 0, 10, 0, false},
  };
  for (const auto& c : kCases) {
    // Starts from an empty record, so that only the privilege and keys of this case count.
    BbsUser = BbsUserRecord{};
    BbsUser.Raw[kUserPrivilege] = c.privilege;
    PutU32(BbsUser.Raw.data() + kUserKeys, c.keys);
    MessageArea area;
    area.Attribute = c.attributes;
    area.WritePrivilege = c.write_privilege;
    area.WriteKeys = c.write_keys;
    EXPECT_EQ(c.read_only, AreaReadOnly(area)) << c.why;
  }
}

TEST(ControlFilesRulesTest, DateLineAndFileNames) {
  EXPECT_EQ("03-05-1994,09:07:03", ControlDateLine(FixedNow()));
  // Every field has two digits except the year, which keeps all four.
  EXPECT_EQ("12-31-2038,23:59:59", ControlDateLine({2038, 12, 31, 23, 59, 59}));
  static const struct {
    const char* path;
    const char* name;
  } kCases[] = {{"C:\\BBS\\WELCOME.ANS", "WELCOME.ANS"},
                {"C:NEWS.TXT", "NEWS.TXT"},
                {"GOODBYE.ASC", "GOODBYE.ASC"},
                {"", ""}};
  for (const auto& c : kCases) EXPECT_EQ(c.name, FileNameOf(c.path)) << c.path;
}

}  // namespace
