#include "ui/areas_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/console_test_helper.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace {

// A sample BBS on drive C:, the sample caller (privilege 80, key 1) and an
// echo that goes nowhere.  Commands come from the type-ahead only.
class AreasMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunValues();
    ResetSettings();
    UseSampleDrive(dir.path);
    ::Run.PortNumber = 255;
    ::Run.LocalMode = true;
    ASSERT_TRUE(ConsoleUseDeviceForTest(""));
    ConsoleDetach();
    DoorUser = DoorUserState{};
    SampleCaller caller;
    caller.keys = 0x01;
    const std::string bytes = CallerBytes(caller);
    std::copy(bytes.begin(), bytes.begin() + kBbsUserSize, BbsUser.Raw.begin());
  }
  void TearDown() override {
    CloseLog();
    (void)ConsoleUseDeviceForTest("");
  }
  void WriteAreas(const std::vector<SampleArea>& areas) {
    SampleBbs bbs;
    bbs.areas = areas;
    WriteSampleBbs(dir.path, bbs);
    Config.SystemDir = bbs.prm.system_dir;
  }
  void SetScreenLength(uint8_t rows) { BbsUser.Raw[kUserScreenLength] = rows; }

  ScopedTempDir dir;
};

TEST_F(AreasMenuTest, ToggleOnlyExistingVisibleAreas) {
  WriteAreas(SampleAreasOfEveryKind());
  Config.LogMode = 2;
  OpenLog(dir.path + "TOLVARN.LOG");
  struct Case {
    int32_t n;
    bool selected;
    uint16_t toggles;
    const char* why;
  } cases[] = {
      {1, true, 1, "an ordinary area"},
      {1, false, 2, "toggled back"},
      {7, false, 2, "read privilege 176: invisible, ignored"},
      {999, false, 2, "no such area"},
      {300, true, 3, "the last record of the chain"},
  };
  for (const Case& c : cases) {
    ToggleArea(c.n);
    EXPECT_EQ(c.selected, AreaSelected(static_cast<uint32_t>(c.n))) << c.n << ": " << c.why;
    EXPECT_EQ(c.toggles, ToggleCount()) << c.n << ": " << c.why;
  }
  CloseLog();
  const std::string log = ReadHostFile(dir.path + "TOLVARN.LOG");
  EXPECT_NE(std::string::npos, log.find(" TOLV Area 1 ON"));
  EXPECT_NE(std::string::npos, log.find(" TOLV Area 1 OFF"));
  EXPECT_EQ(std::string::npos, log.find("Area 7"));
}

TEST_F(AreasMenuTest, ReadOnlyMark) {
  struct Case {
    uint16_t attributes;
    uint32_t write_keys;
    uint8_t write_privilege;
    const char* cell;
    const char* why;
  } cases[] = {
      {0x00, 0, 0, "General          ", "open to the caller"},
      {0x0c, 0, 0, "R/O General      ", "private-only and public-only together"},
      {0x04, 0, 0, "General          ", "private-only alone is writable"},
      {0x00, 0x03, 0, "R/O General      ", "a write key the caller lacks"},
      {0x00, 0x01, 0, "General          ", "the caller holds the write key"},
      {0x00, 0, 81, "R/O General      ", "privilege 80 below the write privilege"},
      {0x00, 0, 80, "General          ", "privilege equal to the write privilege"},
  };
  for (const Case& c : cases) {
    MessageArea area;
    area.Name = "General";
    area.Attribute = c.attributes;
    area.WriteKeys = c.write_keys;
    area.WritePrivilege = c.write_privilege;
    EXPECT_EQ(c.cell, AreaCellText(area)) << c.why;
  }
}

TEST_F(AreasMenuTest, PagesHoldScreenLengthLessNineRows) {
  std::vector<SampleArea> areas;
  for (uint16_t n = 1; n <= 20; ++n) {
    SampleArea a;
    a.number = n;
    a.name = "Area " + std::to_string(n);
    a.dir = "C:\\OPUS\\MSG\\A" + std::to_string(n) + "\\";
    areas.push_back(a);
  }
  areas[3].read_privilege = 200;  // area 4 is not listed, so it takes no cell
  WriteAreas(areas);
  SetScreenLength(11);  // two rows of three per page

  // Where each area's record starts.
  std::vector<uint32_t> start(21, 0);
  SysMsgWalker w;
  ASSERT_DOS_OK(SysMsgOpen(&w));
  while (SysMsgNext(&w)) start[w.Area.AreaNumber] = w.Position;
  SysMsgClose(&w);

  struct Page {
    uint32_t offset;
    uint8_t rows;
    bool full;
    uint32_t next;
  } pages[] = {
      {0, 2, true, start[8]},  // 1 2 3 5 6 7
      {start[8], 2, true, start[14]},
      {start[14], 2, true, start[20]},
      {start[20], 0, false, 12345},  // area 20 alone: next untouched
  };
  for (const Page& p : pages) {
    uint32_t next = 12345;
    uint8_t rows = 99;
    ListAreas(p.offset, &next, &rows);
    EXPECT_EQ(p.rows, rows) << p.offset;
    EXPECT_EQ(p.full, AreaPageFull(rows)) << p.offset;
    EXPECT_EQ(p.next, next) << p.offset;
  }
}

TEST_F(AreasMenuTest, ResetPointerFromTypeAhead) {
  WriteAreas(SampleAreasOfEveryKind());
  WriteSampleMessage(dir.path, "C:\\OPUS\\MSG\\LOCAL\\", 150, SampleMessage{});
  const std::string lread = SampleHostPath(dir.path, "C:\\OPUS\\MSG\\LOCAL\\LREAD.DAT");
  struct Case {
    const char* typed;
    bool written;
    uint16_t last_read;
    const char* left;
    const char* why;
  } cases[] = {
      {" 1 100", false, 0, " 1 100", "a blank after R: no number, the menu gets the rest"},
      {"7 100", false, 0, "100", "an area the caller may not see"},
      {"1 100", true, 100, "", "area and pointer typed ahead"},
      {"1 X", true, 100, "X", "no number for the pointer: unchanged"},
  };
  for (const Case& c : cases) {
    ::Run.PendingInput = c.typed;
    ResetPointer(0);
    EXPECT_EQ(c.left, ::Run.PendingInput) << c.why;
    EXPECT_EQ(c.written, HostFileExists(lread)) << c.why;
    if (!c.written) continue;
    LastReadRecord record;
    int32_t highest = 0;
    ReadAreaPointer("C:\\OPUS\\MSG\\LOCAL\\", BbsUser, &record, &highest);
    EXPECT_EQ(c.last_read, record.LastRead) << c.why;
  }
}

}  // namespace
