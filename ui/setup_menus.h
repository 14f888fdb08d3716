// The configuration menu and the three choosers it leads to: the user
// options (eight yes/no switches, some forced by the sysop), the transfer
// protocol and the compressor.  Everything changed here lives in the
// in-memory DoorUser; whoever opened the configuration menu saves it.
#ifndef TOLVARN_UI_SETUP_MENUS_H_
#define TOLVARN_UI_SETUP_MENUS_H_

#include <string>

// The configuration menu loop (A areas, C compressor, P protocol, U user
// options, Q quit, ? help).  Does not empty PendingInput on entry, so
// commands typed ahead at an earlier menu flow in.
void ConfigurationMenu();

// The user options screen and its menu loop.
void ShowOptions();
void UserOptionsMenu();

// Mark kinds of the options screen.
enum OptionMarkKind : int {
  kMarkYes = 1,
  kMarkForcedYes = 2,
  kMarkNo = 3,
  kMarkForcedNo = 4,
};
// The tagged text of a mark; any other kind gives the empty text.
std::string OptionMark(int kind);
// The mark kind the options screen shows for an option bit (DoorOption).
int OptionMarkKindFor(int bit);
// True when Settings fixes the option's value.
bool OptionForced(int bit);

// The protocol and compressor choosers; both loop until Q.
void ProtocolMenu();
void CompressorMenu();

#endif  // TOLVARN_UI_SETUP_MENUS_H_
