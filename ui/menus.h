// The menu and prompt widgets: a menu drawn in the caller's help level (full
// list, key list, title, top-line bar or nothing), hot keys or line input,
// type-ahead kept in Run.PendingInput, one-line prompts, "Press Enter to
// Continue ", numbers taken off the type-ahead, help files with "[ENTER]"
// pauses and the status line on the local screen.
#ifndef TOLVARN_UI_MENUS_H_
#define TOLVARN_UI_MENUS_H_

#include <array>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "text/text.h"

constexpr int kMenuItems = 10;

// A menu.  The first character of a label is its hot key.  "NOHOT" in
// Items[9] (not counted) makes a number menu: a digit starts line input.
struct MenuSpec {
  uint8_t Count = 0;  // items shown, 1 to 10
  BoundedText<80> Title;
  BoundedText<80> Prompt;
  std::array<BoundedText<18>, kMenuItems> Items;
};

// Help levels.
enum HelpLevel : uint8_t {
  kHelpFull = 1,
  kHelpCompact = 2,
  kHelpTitle = 4,
  kHelpBar = 8,
  kHelpSilent = 16,
};

// PromptStyle bits.
constexpr uint8_t kStyleHotKeys = 0x01;
constexpr uint8_t kStyleShowTime = 0x02;

// The caller's help level (1, 2, 4, 8, 16); sets Run.PromptStyle and
// clears Run.ShowMenuOnce.
uint8_t ChooseHelpLevel();
// The level ChooseHelpLevel would give, changing nothing (for a look at
// how the screen was drawn that must not use up ShowMenuOnce).
uint8_t PeekHelpLevel();

// Shows the menu and reads the choice into PendingInput (upper case,
// trimmed).  Does nothing when PendingInput is not empty.
void ShowMenu(uint16_t port, const MenuSpec& menu);
// kind 1 reads a line into PendingInput (skipped when it is not empty),
// kind 2 waits for Enter, others only show.  "@" before and "&" after a
// character mark a hot key.
void Prompt(uint16_t port, std::string_view text, int kind);
void PressEnter(uint16_t port);
// Takes a leading number off PendingInput: true and *n (0 when it does not
// fit 16 bits) when it starts with a digit, else false and *n = 0.
bool TakeNumber(int16_t* n);
// The first character of PendingInput ('\0' when it is empty), and taking
// it off (nothing when empty).
char FirstPending();
void DropFirstPending();
// What every menu loop does with a command it does not know: PendingInput
// is cleared and every second time in a row (*invalid counts) the menu is
// shown in full once (Run.ShowMenuOnce).
void CountInvalid(int* invalid);
// Shows a text file line by line ("[ENTER]" pauses).  A file that cannot be
// opened gives "Sorry, there's no help available at this point." when
// complain is true, nothing otherwise.
void ShowTextFile(uint16_t port, bool complain, std::string_view path);

// The status line on the local screen (only with STATUS set), cut to the
// screen's width; a line still shown when the run ends is cleared then.
void DrawStatusLine();
void ClearStatusLine();
// The status line's text for a screen (colour or not), as ANSI bytes, with
// at most width characters shown (78 at most).
std::string StatusLineText(bool colour, std::size_t width = 80);

#endif  // TOLVARN_UI_MENUS_H_
