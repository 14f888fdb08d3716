// Tests of the areas menu: toggling, the read-only mark, paging through
// SYSMSG.DAT and the pointer dialogue.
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
  // The caller goes straight into the global BbsUser, so each test starts from the same privilege,
  // key and screen length. Settings are reset before the sample drive is set up, so nothing a
  // former test put in Config carries over.
  void SetUp() override {
    ResetSettings();
    UseSampleDrive(dir.path);
    ::Run.PortNumber = 255;
    ::Run.LocalMode = true;
    ASSERT_TRUE(ConsoleUseDeviceForTest(""));
    ConsoleDetach();
    SampleCaller caller;
    // Only key bit 0 is held. ReadOnlyMark builds on this: write keys 0x01 are met, while 0x03
    // also asks for bit 1 and gives the R/O mark.
    caller.keys = 0x01;
    const std::string bytes = CallerBytes(caller);
    std::copy(bytes.begin(), bytes.begin() + kBbsUserSize, BbsUser.Raw.begin());
  }
  void TearDown() override {
    CloseLog();
    (void)ConsoleUseDeviceForTest("");
  }
  // Must run before a test looks up an area: it writes the sample files and then points
  // Config.SystemDir at them.
  void WriteAreas(const std::vector<SampleArea>& areas) {
    SampleBbs bbs;
    bbs.areas = areas;
    WriteSampleBbs(dir.path, bbs);
    Config.SystemDir = bbs.prm.system_dir;
  }
  // Patches the one byte in the caller's raw record. A page has this many rows less nine, three
  // areas to a row: 11 gives 2 rows (6 areas), 10 gives 1 row (3 areas).
  void SetScreenLength(uint8_t rows) { BbsUser.Raw[kUserScreenLength] = rows; }
  // Areas 1 to count, those in hidden out of the caller's sight (they take
  // no cell); gives where each area's record starts.
  std::vector<uint32_t> WriteNumberedAreas(int count, std::initializer_list<int> hidden) {
    std::vector<SampleArea> areas;
    for (int n = 1; n <= count; ++n) {
      SampleArea a;
      a.number = static_cast<uint16_t>(n);
      a.name = "Area " + std::to_string(n);
      a.dir = "C:\\OPUS\\MSG\\A" + std::to_string(n) + "\\";
      for (int h : hidden) {
        // Privilege 200 is above the caller's 80, so the area exists in the file but is not
        // listed.
        if (h == n) a.read_privilege = 200;
      }
      areas.push_back(a);
    }
    WriteAreas(areas);
    // Indexed by area number, hence count + 1 entries; entry 0 stays unused. The offsets are read
    // back from the written file, so the tests need not know the record size.
    std::vector<uint32_t> start(count + 1, 0);
    SysMsgWalker w;
    EXPECT_DOS_OK(SysMsgOpen(&w));
    while (SysMsgNext(&w)) start[w.Area.AreaNumber] = w.Position;
    SysMsgClose(&w);
    return start;
  }

  ScopedTempDir dir;
};

// The cases share one DoorUser and run in order, so the toggle count adds up: area 1 on gives 1,
// off gives 2, areas 7 and 999 leave it at 2, and 300 makes it 3. No TOLVARN.DAT is loaded;
// selection and count live in memory only.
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
  // The log is closed before it is read back, so the lines written so far are in the file.
  CloseLog();
  const std::string log = ReadHostFile(dir.path + "TOLVARN.LOG");
  EXPECT_NE(std::string::npos, log.find(" TOLV Area 1 ON"));
  EXPECT_NE(std::string::npos, log.find(" TOLV Area 1 OFF"));
  // An ignored toggle must leave no log line either, not just an unchanged count.
  EXPECT_EQ(std::string::npos, log.find("Area 7"));
}

// Calls AreaCellText on areas built in memory, so no SYSMSG.DAT is needed. Both forms of the cell
// are 17 characters wide: the mark takes its four columns from the padding, and the columns of the
// menu stay aligned.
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
    // A new area for each case, so that an attribute or key set by one row of the table cannot
    // decide the next.
    MessageArea area;
    area.Name = "General";
    area.Attribute = c.attributes;
    area.WriteKeys = c.write_keys;
    area.WritePrivilege = c.write_privilege;
    EXPECT_EQ(c.cell, AreaCellText(area)) << c.why;
  }
}

// Rows counts complete rows only: area 20 alone on the last page gives 0 rows and a page that is
// not full. With area 20 hidden, the page from 14 still ends with next at the record of area 20,
// but more is false, because nothing the caller may see follows.
TEST_F(AreasMenuTest, PagesHoldScreenLengthLessNineRows) {
  struct Page {
    int first;  // area the page starts at
    uint8_t rows;
    bool full;
    int next;  // area after the page, 0: none
    bool more;
  };
  struct Case {
    std::initializer_list<int> hidden;
    std::vector<Page> pages;
    const char* why;
  } cases[] = {
      {{4},
       {{1, 2, true, 8, true}, {8, 2, true, 14, true}, {14, 2, true, 20, true}, {20, 0, false, 0, false}},
       "1 2 3 5 6 7 on the first page; area 20 alone on the last"},
      {{4, 20},
       {{1, 2, true, 8, true}, {8, 2, true, 14, true}, {14, 2, true, 20, false}},
       "the third page fills at the last area the caller may see: no more"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the file with other hidden areas, so the offsets are taken anew.
    std::vector<uint32_t> start = WriteNumberedAreas(20, c.hidden);
    SetScreenLength(11);  // two rows of three a page
    for (const Page& p : c.pages) {
      AreaPage page = ListAreas(start[p.first]);
      EXPECT_EQ(p.rows, page.rows) << c.why << ", page at " << p.first;
      EXPECT_EQ(p.full, AreaPageFull(page.rows)) << c.why << ", page at " << p.first;
      // Where nothing follows the page, next is left unchecked and only more tells that the list
      // has ended.
      if (p.next != 0) {
        EXPECT_EQ(start[p.next], page.next) << c.why << ", page at " << p.first;
      }
      EXPECT_EQ(p.more, page.more) << c.why << ", page at " << p.first;
    }
  }
}

TEST_F(AreasMenuTest, PagingFollowsTheKeysTypedAhead) {
  // Keys taken one after the other without a redraw in between (as when
  // they are typed on one line) must land where the same keys typed one
  // at a time do.
  struct Case {
    const char* keys;
    int first_area;  // of the page current afterwards
    int page;
    const char* why;
  } cases[] = {
      {"D", 8, 2, "second page"},
      {"DD", 14, 3, "third page, not the second counted as the third"},
      {"DDU", 8, 2, "down twice and back one"},
      {"DDUU", 1, 1, "back at the start"},
      {"DDD", 14, 3, "a page that ends the list has no following page"},
      {"DDDU", 8, 2, "one U from the last page"},
      {"U", 1, 1, "U on the first page does nothing"},
      {"UD", 8, 2, "U on the first page, then down"},
  };
  // With 4 and 20 hidden the pages start at areas 1, 8 and 14, and the third ends the list. A
  // third D is therefore ignored, and DDDU lands on area 8 just as DDU does.
  std::vector<uint32_t> start = WriteNumberedAreas(20, {4, 20});
  SetScreenLength(11);
  for (const Case& c : cases) {
    AreaPaging paging;
    // The first page is measured, not drawn, and the keys then work from the AreaPaging alone.
    // This is the state in which keys typed on one line are handled.
    paging.shown = MeasureAreaPage(0);
    for (const char* k = c.keys; *k != '\0'; ++k) {
      if (*k == 'D') AreaPageDown(&paging);
      if (*k == 'U') AreaPageUp(&paging);
    }
    EXPECT_EQ(start[c.first_area], paging.current) << c.keys << ": " << c.why;
    EXPECT_EQ(c.page, paging.page) << c.keys << ": " << c.why;
  }
}

// At three areas a page, 75 areas make 25 pages. The 22 steps down reach page 23 (areas 67 to 69)
// and never meet the end of the list, so only the limit on kept starts is at work.
TEST_F(AreasMenuTest, OnlyTwentyPageStartsAreRemembered) {
  // Three areas a page: a screen of 10 lines holds a single row.
  (void)WriteNumberedAreas(75, {});
  SetScreenLength(10);
  AreaPaging paging;
  paging.shown = MeasureAreaPage(0);
  for (int i = 0; i < 22; ++i) AreaPageDown(&paging);  // page 23 in truth
  // The page number stops at the limit while the position goes on moving.
  EXPECT_EQ(kAreaPageStarts, paging.page);
  const uint32_t page23 = paging.current;
  AreaPageUp(&paging);  // back to page 22, the latest start kept
  AreaPageUp(&paging);  // to the start entry 19 holds: page 18
  // A second walk gives the expected offset: 17 steps down from page 1 reach page 18, which starts
  // at area 52, without touching the limit.
  AreaPaging fresh;
  fresh.shown = MeasureAreaPage(0);
  for (int i = 0; i < 17; ++i) AreaPageDown(&fresh);
  EXPECT_EQ(fresh.current, paging.current);
  EXPECT_NE(page23, paging.current);
}

// The cases build on each other: LREAD.DAT does not exist until the third case writes it, and the
// fourth expects the 100 stored there to be kept. Reordering them would break the written and
// last_read columns.
TEST_F(AreasMenuTest, ResetPointerFromTypeAhead) {
  WriteAreas(SampleAreasOfEveryKind());
  // Message 150 puts the pointer 100 typed below inside the range of the area.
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
    // What stays in PendingInput shows how much was used up: "7 100" loses the area number and the
    // blank after it, while " 1 100" stays whole.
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
