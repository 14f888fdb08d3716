// What the caller sees of the door's frame: the opening screen (with the
// log line that begins the call and the new caller's dialogue), the main
// menu, the information screen and the closing screen.
#ifndef TOLVARN_DOOR_CALL_SCREENS_H_
#define TOLVARN_DOOR_CALL_SCREENS_H_

#include <string>

// The Begin log text for the run values and the caller in BbsUser
// ("Begin v1.7  Local Mode  User=..." or "... Baud=.. Port=.. User=...").
std::string BeginLogText();

// The shared banner line of the opening and information screens.
std::string BannerLine();

// Begin log line, banner, greeting; for a caller without a door record the
// new-caller dialogue, the defaults and a pass through the configuration
// menu, then the record is saved.
void OpeningScreen();

// The main menu loop; returns when the caller chooses Quit.
void MainMenu();

// About the door; ends with a Press-Enter prompt.
void InfoScreen();

// The screen that ends a call and the "End (0)" log line.
void ClosingScreen();

#endif  // TOLVARN_DOOR_CALL_SCREENS_H_
