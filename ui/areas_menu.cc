// The areas menu: paging through SYSMSG.DAT, toggling selections and the
// last-read pointer dialogue.
#include "ui/areas_menu.h"

#include "core/log.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "ui/door_user.h"
#include "ui/menus.h"
#include "ui/remote_io.h"
#include "ui/tags.h"

namespace {

// A cell is 5 columns of number, 3 of mark and these 17, so three cells take 75 columns and fit on
// an 80-column line.
constexpr int kCellWidth = 17;
constexpr int kColumns = 3;

// The first character of each item is the key AreasMenu tests for, so a renamed item needs its
// branch there changed as well.
MenuSpec AreasMenuSpec() {
  MenuSpec m;
  m.Count = 5;
  m.Title = "Tolvarn Areas Selection";
  m.Prompt = "Toggle Areas or Select:";
  m.Items[0] = "Down Page";
  m.Items[1] = "Up Page";
  m.Items[2] = "Reset Pointer";
  m.Items[3] = "Quit";
  m.Items[4] = "?Help";
  m.Items[9] = "NOHOT";  // digits start a line of area numbers
  return m;
}

}  // namespace

// The mark takes 4 of the 17 columns and leaves 13 for the name. "R/O General" is 11 characters
// long and gets 6 blanks.
std::string AreaCellText(const MessageArea& area) {
  std::string cell = AreaReadOnly(area) ? "R/O " : "";
  cell += area.Name.str();
  return PadRight(cell, kCellWidth, ' ');
}

// A screen length of 11 gives a full page at 2 rows, a length of 10 at 1 row. The sum is done in
// int, so a length below 10 gives a negative limit and the first row already fills the page,
// instead of wrapping to a huge limit.
bool AreaPageFull(uint8_t rows) {
  return static_cast<int>(rows) > static_cast<int>(BbsUser.ScreenLength()) - 10;
}

namespace {

// One pass over a page: shown to the caller, or only measured.
AreaPage WalkAreaPage(uint32_t offset, bool show) {
  SysMsgWalker w;
  FatalCheck(SysMsgOpen(&w), "USE #1", SysMsgPath());
  // The offset must be the start of a record: 0 or a next value from an earlier page.
  SysMsgSeek(&w, offset);
  AreaPage page;
  int column = 0;
  const uint16_t port = Run.PortNumber;
  // Only the sending depends on show. Both kinds of pass walk and count alike, so a measured page
  // matches the one the caller sees.
  auto send_text = [&](const std::string& text) { if (show) SendText(port, text); };
  auto send_line = [&](const std::string& text) { if (show) SendLine(port, text); };
  send_line("[Cls]");
  send_line("Tolvarn Areas Selection");
  send_line("");
  send_line(
      "Available Areas: ([green on black]* selected[cyan on black], "
      "[lightgreen on black]+ forced by SysOp)[cyan on black]");
  if (offset > 0) {
    send_text(
        "  [lightgrey on black][blink]... more [yellow on black]U"
        "[lightgrey on black]p[cyan on black]");
  }
  send_line("");
  while (SysMsgNext(&w)) {
    const MessageArea& area = w.Area;
    // A hidden area takes no cell, so the cells close up and the page reaches further into the
    // file.
    if (!AreaVisible(area)) continue;
    std::string number = PadLeft(WordToText(area.AreaNumber), 5, ' ');
    // Tested before the caller's own selection, so an area that is both forced and selected shows
    // the plus sign.
    if (AreaInBitmap(Config.ForcedAreas, area.AreaNumber)) {
      send_text("[lightgreen on black]" + number);
      send_text(" + ");
    } else if (AreaSelected(area.AreaNumber)) {
      send_text("[green on black]" + number);
      send_text(" * ");
    } else {
      send_text(number);
      send_text("   ");
    }
    send_text(AreaCellText(area) + "[cyan on black]");
    // The page length is checked only when a row is complete. A last row of one or two areas is
    // shown but not counted in rows.
    if (++column < kColumns) continue;
    page.rows = static_cast<uint8_t>(page.rows + 1);
    if (AreaPageFull(page.rows)) {
      // Kept before looking ahead, since each SysMsgNext moves the walker on and the next page
      // would otherwise start too late.
      page.next = w.NextPosition;
      // Only offer a next page that will show something.
      while (!page.more && SysMsgNext(&w)) page.more = AreaVisible(w.Area);
      SysMsgClose(&w);
      send_line("");
      if (page.more) {
        send_text(
            "  [lightgrey on black][blink]... more [yellow on black]D"
            "[lightgrey on black]own[cyan on black]");
      }
      return page;
    }
    send_line("");
    column = 0;
  }
  // The list ended before the page was full, so more stays false and next stays 0.
  SysMsgClose(&w);
  return page;
}

}  // namespace

AreaPage ListAreas(uint32_t offset) { return WalkAreaPage(offset, true); }

AreaPage MeasureAreaPage(uint32_t offset) { return WalkAreaPage(offset, false); }

// Relies on shown describing the page at current, for it takes the new start from there. The first
// D stores 0 in starts[2] and makes page 2 current. At page 20 the number stays and entry 20 is
// overwritten on every further D.
void AreaPageDown(AreaPaging* p) {
  if (!p->shown.more) return;
  if (p->page < kAreaPageStarts) ++p->page;
  p->starts[p->page] = p->current;
  p->current = p->shown.next;
  p->shown = MeasureAreaPage(p->current);
}

void AreaPageUp(AreaPaging* p) {
  if (p->page <= 1) return;
  // Read before the page number drops, because entry p belongs to the step from page p back to the
  // one before it.
  p->current = p->starts[p->page];
  --p->page;
  // Measured again so that a D typed right after this U finds the proper next start.
  p->shown = MeasureAreaPage(p->current);
}

void ToggleArea(int32_t n) {
  MessageArea area;
  PathText directory;
  if (n < 0 || !FindArea(n, &area, &directory) || !AreaVisible(area)) return;
  const uint32_t number = static_cast<uint32_t>(n);
  FlipAreaSelection(number);
  CountToggle();
  if (Config.LogMode >= 2) {
    // Logged after the flip, so the line tells the new state.
    LogLine(':', "Area " + LongToText(n) + (AreaSelected(number) ? " ON" : " OFF"));
  }
}

void ResetPointer(uint8_t rows) {
  const uint16_t port = Run.PortNumber;
  Prompt(port, "Select Area to reset: ", 1);
  int16_t n = 0;
  // Without a number the dialogue ends here and nothing is changed.
  if (!TakeNumber(&n)) return;
  MessageArea area;
  PathText directory;
  if (!FindArea(n, &area, &directory) || !AreaVisible(area)) return;
  if (PeekHelpLevel() == kHelpBar) {
    // Below the list: the bar leaves the cursor at the top of the screen.
    const int row = rows + 7;
    // AVATAR sets the cursor with two control bytes followed by row and column as plain byte
    // values, while the ANSI sequence below spells the row in digits.
    if (Run.OutputMode == kOutputAvatar) {
      std::string move = "\x16\x08";
      move.push_back(static_cast<char>(row));
      move.push_back('\x01');
      SendText(port, move);
    } else {
      SendText(port, "\x1b[[" + LongToText(row) + ";1f");
    }
  }
  LastReadRecord record;
  int32_t highest = 0;
  ReadAreaPointer(directory, BbsUser, &record, &highest);
  SendLine(port, "Last Read Pointer:   " + PadLeft(WordToText(record.LastRead), 7, ' '));
  SendLine(port, "High Message Number: " + PadLeft(LongToText(highest), 7, ' '));
  Prompt(port, "Enter New Pointer:   ", 1);
  int16_t m = 0;
  if (!TakeNumber(&m)) return;
  // Only this field of the record just read changes, so the rest goes back to the file as it was.
  record.LastRead = static_cast<uint16_t>(m);
  WriteAreaPointer(directory, BbsUser, record);
}

void AreasMenu() {
  const uint16_t port = Run.PortNumber;
  const MenuSpec menu = AreasMenuSpec();
  AreaPaging paging;
  int invalid = 0;
  paging.shown = ListAreas(paging.current);
  // Keys typed before the list appeared are dropped here. From now on only keys meant for this
  // menu count.
  Run.PendingInput.clear();
  ShowMenu(port, menu);
  for (;;) {
    const char c = FirstPending();
    if (c == 'D') {
      DropFirstPending();
      AreaPageDown(&paging);
    } else if (c == 'U') {
      DropFirstPending();
      AreaPageUp(&paging);
    } else if (c == 'R') {
      // The letter must go first, since ResetPointer looks for its numbers at the front of the
      // typed-ahead text.
      DropFirstPending();
      ResetPointer(paging.shown.rows);
    } else if (c == 'Q') {
      DropFirstPending();
      return;
    } else if (c == '?') {
      DropFirstPending();
      ShowTextFile(port, true, Config.HelpPath + "AREAS.OEC");
    } else if (IsDigit(c)) {
      // The digit is not dropped as the letters are, because it belongs to the number TakeNumber
      // reads.
      int16_t n = 0;
      if (TakeNumber(&n)) ToggleArea(n);
      // Blanks between numbers go, so in a line such as 1 3 300 the next pass starts at a digit
      // again.
      Run.PendingInput = TrimSpaces(Run.PendingInput);
    } else {
      CountInvalid(&invalid);
    }
    // The list is redrawn only when everything typed ahead is used up. Until then D and U keep
    // paging.shown right by measuring.
    if (Run.PendingInput.empty()) paging.shown = ListAreas(paging.current);
    ShowMenu(port, menu);
  }
}
