// The areas menu: the caller pages through the BBS's message areas, three
// to a row, and picks the ones that go into the QWK packet; one area's
// last-read pointer can be set by hand.  Selections change the live
// DoorUser bitmap only; the configuration menu's caller saves them.
#ifndef TOLVARN_UI_AREAS_MENU_H_
#define TOLVARN_UI_AREAS_MENU_H_

#include <array>
#include <cstdint>
#include <string>

#include "core/opus_files.h"

// How many pages back the menu remembers.
constexpr int kAreaPageStarts = 20;

// One page of the area list as it was (or would be) shown.
struct AreaPage {
  uint8_t rows = 0;   // completed rows of three
  uint32_t next = 0;  // when the page filled up: the offset after its last area
  // The page filled up and a further area the caller may see follows, so
  // "... more Down" is offered and D goes on.  A page that fills exactly
  // at the end of the list has no following page.
  bool more = false;
};

// Shows the page of SYSMSG.DAT that starts at byte offset, skipping areas
// the caller may not see.  "USE #1" when SYSMSG.DAT cannot be opened.
AreaPage ListAreas(uint32_t offset);
// The same page measured without showing anything.
AreaPage MeasureAreaPage(uint32_t offset);

// Where the menu is in the list.  Entry p of starts holds the start of the
// page shown before page p.  shown always describes the page at current,
// even while commands typed ahead are taken without redrawing.
struct AreaPaging {
  uint32_t current = 0;
  int page = 1;
  std::array<uint32_t, kAreaPageStarts + 1> starts{};
  AreaPage shown;
};
// D and U: move to the following or the previous page (nothing on the
// last or the first one) and measure the page now current.  Past page
// kAreaPageStarts only the latest start is remembered.
void AreaPageDown(AreaPaging* paging);
void AreaPageUp(AreaPaging* paging);

// The 17-column cell text of one area: the read-only mark (when the caller
// may not write there) and the name, padded.
std::string AreaCellText(const MessageArea& area);

// True when a page with this many rows is as long as the caller's screen
// length allows.
bool AreaPageFull(uint8_t rows);

// Flips the selection of area n when it exists and the caller may see it,
// counting and logging the toggle; otherwise does nothing.
void ToggleArea(int32_t n);

// The pointer dialogue: asks for an area and its new last-read pointer
// (both may already be typed ahead); rows places the cursor in bar mode.
void ResetPointer(uint8_t rows);

// The menu loop; returns on Q.
void AreasMenu();

#endif  // TOLVARN_UI_AREAS_MENU_H_
