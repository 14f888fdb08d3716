// The areas menu: paging through SYSMSG.DAT, toggling selections and the
// last-read pointer dialogue.
#include "ui/areas_menu.h"

#include <array>

#include "core/log.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "ui/door_user.h"
#include "ui/menus.h"
#include "ui/remote_io.h"

namespace {

constexpr int kCellWidth = 17;
constexpr int kColumns = 3;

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char FirstPending() { return Run.PendingInput.empty() ? '\0' : Run.PendingInput[0]; }

void DropFirstPending() {
  if (!Run.PendingInput.empty()) Run.PendingInput.erase(0, 1);
}

// The caller may not write in the area: read-only by its attributes, a
// write key the caller lacks, or too low a privilege.
bool WriteBarred(const MessageArea& area) {
  if (area.ReadOnlyArea()) return true;
  if ((area.WriteKeys & ~BbsUser.Keys()) != 0) return true;
  return BbsUser.Privilege() < area.WritePrivilege;
}

}  // namespace

std::string AreaCellText(const MessageArea& area) {
  std::string cell = WriteBarred(area) ? "R/O " : "";
  cell += area.Name.str();
  return PadRight(cell, kCellWidth, ' ');
}

bool AreaPageFull(uint8_t rows) {
  return static_cast<int>(rows) > static_cast<int>(BbsUser.ScreenLength()) - 10;
}

void ListAreas(uint32_t offset, uint32_t* next, uint8_t* rows) {
  SysMsgWalker w;
  FatalCheck(SysMsgOpen(&w), "USE #1", SysMsgPath());
  SysMsgSeek(&w, offset);
  *rows = 0;
  int column = 0;
  const uint16_t port = Run.PortNumber;
  SendLine(port, "[Cls]");
  SendLine(port, "Tolvarn Areas Selection");
  SendLine(port, "");
  SendLine(port,
           "Available Areas: ([green on black]* selected[cyan on black], "
           "[lightgreen on black]+ forced by SysOp)[cyan on black]");
  if (offset > 0) {
    SendText(port,
             "  [lightgrey on black][blink]... more [yellow on black]U"
             "[lightgrey on black]p[cyan on black]");
  }
  SendLine(port, "");
  while (SysMsgNext(&w)) {
    const MessageArea& area = w.Area;
    if (!AreaVisible(area)) continue;
    std::string number = PadLeft(WordToText(area.AreaNumber), 5, ' ');
    if (AreaInBitmap(Config.ForcedAreas, area.AreaNumber)) {
      SendText(port, "[lightgreen on black]" + number);
      SendText(port, " + ");
    } else if (AreaSelected(area.AreaNumber)) {
      SendText(port, "[green on black]" + number);
      SendText(port, " * ");
    } else {
      SendText(port, number);
      SendText(port, "   ");
    }
    SendText(port, AreaCellText(area) + "[cyan on black]");
    if (++column < kColumns) continue;
    *rows = static_cast<uint8_t>(*rows + 1);
    if (AreaPageFull(*rows)) {
      *next = w.NextPosition;
      SysMsgClose(&w);
      SendLine(port, "");
      SendText(port,
               "  [lightgrey on black][blink]... more [yellow on black]D"
               "[lightgrey on black]own[cyan on black]");
      return;
    }
    SendLine(port, "");
    column = 0;
  }
  SysMsgClose(&w);
}

void ToggleArea(int32_t n) {
  MessageArea area;
  PathText directory;
  if (n < 0 || !FindArea(n, &area, &directory) || !AreaVisible(area)) return;
  const uint32_t number = static_cast<uint32_t>(n);
  FlipAreaSelection(number);
  CountToggle();
  if (Config.LogMode >= 2) {
    LogLine(':', "Area " + LongToText(n) + (AreaSelected(number) ? " ON" : " OFF"));
  }
}

void ResetPointer(uint8_t rows) {
  const uint16_t port = Run.PortNumber;
  Prompt(port, "Select Area to reset: ", 1);
  int16_t n = 0;
  if (!TakeNumber(&n)) return;
  MessageArea area;
  PathText directory;
  if (!FindArea(n, &area, &directory) || !AreaVisible(area)) return;
  if (ChooseHelpLevel() == 8) {
    // Below the list: the bar leaves the cursor at the top of the screen.
    const int row = rows + 7;
    if (Run.OutputMode == 3) {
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
  record.LastRead = static_cast<uint16_t>(m);
  WriteAreaPointer(directory, BbsUser, record);
}

void AreasMenu() {
  const uint16_t port = Run.PortNumber;
  const MenuSpec menu = AreasMenuSpec();
  // Entry p holds the start of the page shown before page p.
  std::array<uint32_t, kAreaPageStarts + 1> starts{};
  uint32_t current = 0;
  uint32_t next = 0;
  uint8_t rows = 0;
  int page = 1;
  int invalid = 0;
  ListAreas(current, &next, &rows);
  Run.PendingInput.clear();
  ShowMenu(port, menu);
  for (;;) {
    const char c = FirstPending();
    if (c == 'D') {
      DropFirstPending();
      if (AreaPageFull(rows)) {
        // Past the last remembered page only the latest start is kept.
        if (page < kAreaPageStarts) ++page;
        starts[page] = current;
        current = next;
      }
    } else if (c == 'U') {
      DropFirstPending();
      if (page > 1) {
        current = starts[page];
        --page;
      }
    } else if (c == 'R') {
      DropFirstPending();
      ResetPointer(rows);
    } else if (c == 'Q') {
      DropFirstPending();
      return;
    } else if (c == '?') {
      DropFirstPending();
      ShowTextFile(port, true, Config.HelpPath + "AREAS.OEC");
    } else if (IsDigit(c)) {
      int16_t n = 0;
      if (TakeNumber(&n)) ToggleArea(n);
      Run.PendingInput = TrimSpaces(Run.PendingInput);
    } else {
      Run.PendingInput.clear();
      if (++invalid == 2) {
        invalid = 0;
        Run.ShowMenuOnce = true;
      }
    }
    if (Run.PendingInput.empty()) ListAreas(current, &next, &rows);
    ShowMenu(port, menu);
  }
}
