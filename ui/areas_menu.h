// The areas menu: the caller pages through the BBS's message areas, three
// to a row, and picks the ones that go into the QWK packet; one area's
// last-read pointer can be set by hand.  Selections change the live
// DoorUser bitmap only; the configuration menu's caller saves them.
#ifndef TOLVARN_UI_AREAS_MENU_H_
#define TOLVARN_UI_AREAS_MENU_H_

#include <cstdint>
#include <string>

#include "core/opus_files.h"

// How many pages back the menu remembers.
constexpr int kAreaPageStarts = 20;

// Shows the page of SYSMSG.DAT that starts at byte offset, skipping areas
// the caller may not see.  *rows is the number of completed rows; when the
// page filled up, *next is the offset of the first area not shown, else it
// is left alone.  "USE #1" when SYSMSG.DAT cannot be opened.
void ListAreas(uint32_t offset, uint32_t* next, uint8_t* rows);

// The 17-column cell text of one area: the read-only mark (when the caller
// may not write there) and the name, padded.
std::string AreaCellText(const MessageArea& area);

// True when a page with this many rows was cut short for the caller's
// screen length (so there is a following page).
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
