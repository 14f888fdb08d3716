// The call's frame as the caller sees it: opening screen, new-caller
// dialogue, main menu, information screen and closing screen.
#include "door/call_screens.h"

#include <algorithm>
#include <iterator>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/download.h"
#include "rep/upload.h"
#include "ui/door_user.h"
#include "ui/menus.h"
#include "ui/remote_io.h"
#include "ui/setup_menus.h"
#include "ui/tags.h"

namespace {

// Shows the screens that frame a call and runs the menu loop between them. OpeningScreen logs the
// start, greets the caller and, for one without a door record, sets defaults and passes through
// ConfigurationMenu before saving. MainMenu takes commands from the pending input, hands each to
// an action and redraws until Quit. Text goes out through SendLine and SendText with colour tags
// in brackets, to the port held in Run.
constexpr const char* kBbsVersion = "1.7x";

const char* const kCreditLine =
    "[lightcyan on blue] Written by the Tolvarn developers for Opus-CBCS sysops and "
    "their callers [cyan on black]";

// The red set in the first line holds until the tag that ends the last one, so the lines must be
// sent together and in this order. The sending loop takes its length from the array.
const char* const kNewCallerLines[] = {
    "[red on black]Your record is not defined on the Configuration File, so you are",
    "a new Tolvarn user or maybe your SysOp had to make some changes.",
    "You're requested to choose areas, compressor, protocol and other",
    "options before you can proceed. Please note that, if you never",
    "accessed certain areas on-line, pointers are set to 0. You should",
    "Reset them unless you want to receive the full message bases![cyan on black]",
};

// The information screen after the banner; names in yellow, the list
// indented by eleven spaces.
const char* const kInfoLines[] = {
    "[cyan on black]This door is dedicated to the sysop who first kept a board open all",
    "night so that a caller could read the mail of the world off-line. Please",
    "use it in a lawful and friendly manner.",
    "",
    "Tolvarn would not exist without the people and groups that follow, and",
    "its developers want to thank them here:",
    "           [yellow on black]The Opus-CBCS authors[cyan on black], for the board this door serves;",
    "           [yellow on black]The FOSSIL driver writers[cyan on black], for one way to every modem;",
    "           [yellow on black]The FidoNet sysops[cyan on black], for carrying the mail;",
    "           [yellow on black]The off-line reader authors[cyan on black], for the other half;",
    "           [yellow on black]The archiver authors[cyan on black], for making packets small;",
    "           [yellow on black]The beta testing sysops[cyan on black], for their patience;",
    "           [yellow on black]Every caller who reported a fault[cyan on black], for their care.",
    "And thanks to all the callers who keep the echoes alive.",
    "",
    "Comments are welcome by netmail to [yellow on black]the Tolvarn developers[cyan on black], "
    "through your SysOp.",
    "",
    "The QWK packet format was created by [yellow on black]the author of the QWK format"
    "[cyan on black].",
    "",
};

MenuSpec MainMenuSpec() {
  MenuSpec m;
  // Count must match the number of Items filled below. The first character of each item is its
  // command key, so "U/L Replies" answers to U; a changed label needs the same change in the keys
  // MainMenu compares.
  m.Count = 6;
  m.Title = "Tolvarn Main Menu";
  m.Prompt = "Select:";
  m.Items[0] = "U/L Replies";
  m.Items[1] = "D/L Messages";
  m.Items[2] = "Configure";
  m.Items[3] = "Info";
  m.Items[4] = "Quit";
  m.Items[5] = "?Help";
  return m;
}

std::string CallerName() { return BbsUser.Name(); }

void TraceLine(const char* text) {
  // Trace lines appear at level 3 exactly, unlike the new-caller lines in OpeningScreen, which
  // appear from level 2 up.
  if (Config.LogMode == 3) LogLine('#', text);
}

}  // namespace

std::string BeginLogText() {
  // VersionText ends with a space, which is why two spaces stand before "Local Mode" or "Baud=" in
  // the log.
  std::string text = std::string("Begin v") + VersionText;
  if (Run.LocalMode) {
    text += " Local Mode  User=";
  } else {
    // Only the low 16 bits of the rate are logged: 19200 stays 19200, but 115200 is written as
    // 115200 - 65536 = 49664.
    text += " Baud=" + WordToText(static_cast<uint16_t>(Run.BaudRate & 0xffff)) +
            " Port=" + WordToText(Run.PortNumber) + " User=";
  }
  return text + CallerName();
}

std::string BannerLine() {
  // The line clears the screen first, so it has to be the first thing sent on a screen.
  return std::string("[cls][newline][lightcyan on blue] Tolvarn ") + VersionText +
         "[yellow on blue] - QWK Mail Door for Opus-CBCS " + kBbsVersion + " ";
}

void OpeningScreen() {
  const uint16_t port = Run.PortNumber;
  LogLine('+', BeginLogText());
  SendLine(port, BannerLine());
  SendLine(port, kCreditLine);
  SendLine(port, "");
  SendText(port, "[cyan on black]Welcome, [yellow on black]");
  // The caller chose the name at the BBS: it is shown, not read as tags.
  SendLine(port, LiteralText(CallerName()) + "[cyan on black]!");
  SendLine(port, "");
  if (IsKnown()) return;

  LogLine(':', "New user");
  SendLine(port, "");
  for (const char* line : kNewCallerLines) SendLine(port, line);
  SendLine(port, "");
  PressEnter(port);
  InitNewDoorUser();
  if (Config.LogMode >= 2) {
    // The names logged are those of the first configured entries. With an empty list the name is
    // left blank instead of reading entry 0.
    const std::string protocol = Config.ProtocolCount > 0 ? Config.Protocols[0].Name.str() : "";
    const std::string compressor =
        Config.CompressorCount > 0 ? Config.Compressors[0].Name.str() : "";
    LogLine(':', "Set Protocol: " + protocol + " (Auto)");
    LogLine(':', "Set Compressor: " + compressor + " (Auto)");
  }
  // InitNewDoorUser has to come first so that the menu starts from the defaults, and the save last
  // so that the caller's choices reach the record.
  ConfigurationMenu();
  SaveDoorUser();
  SendText(port, "[cls]");
}

void MainMenu() {
  // The commands that run an action, with the trace line each leaves.
  static const struct {
    char key;
    const char* trace;
    void (*action)();
  } kActions[] = {
      {'U', "UpLoad Selection", UploadReplies},
      {'D', "DownLoad Selection", BuildAndSendPacket},
      {'C', "Configuration Selection", [] { ConfigurationMenu(); SaveDoorUser(); }},
      {'I', "Info Selection", InfoScreen},
  };
  const uint16_t port = Run.PortNumber;
  const MenuSpec menu = MainMenuSpec();
  // Drops input left over from before the menu, so it cannot be taken as a command. Characters
  // still waiting on the line are not affected.
  Run.PendingInput.clear();
  SendLine(port, "");
  ShowMenu(port, menu);
  int invalid = 0;
  for (;;) {
    // This only looks at the character. A recognised command drops it before acting, so that the
    // action does not meet its own menu key as input.
    const char key = FirstPending();
    const auto* action = std::find_if(std::begin(kActions), std::end(kActions),
                                      [key](const auto& a) { return a.key == key; });
    if (key == 'Q') {
      DropFirstPending();
      return;
    }
    if (key == '?') {
      DropFirstPending();
      // The path is joined as it stands, so HelpPath must end with a separator.
      ShowTextFile(port, true, Config.HelpPath + "MAIN.OEC");
    } else if (action != std::end(kActions)) {
      DropFirstPending();
      TraceLine(action->trace);
      action->action();
    } else {
      // The count lives outside the loop and so carries over from one round to the next; the
      // second mistake brings up the full list.
      CountInvalid(&invalid);
    }
    SendLine(port, "[cls]");
    ShowMenu(port, menu);
  }
}

void InfoScreen() {
  const uint16_t port = Run.PortNumber;
  SendLine(port, BannerLine());
  SendLine(port, kCreditLine);
  SendLine(port, "");
  for (const char* line : kInfoLines) SendLine(port, line);
  // Holds the text until the caller answers, because MainMenu clears the screen as soon as this
  // returns.
  PressEnter(port);
}

void ClosingScreen() {
  const uint16_t port = Run.PortNumber;
  SendText(port, "[cls]");
  ShowTextFile(port, false, Config.HelpPath + "FINAL.OEC");
  SendLine(port, "");
  // Written after the screen has been sent, with the same mark as the Begin line.
  LogLine('+', "End (0)");
}
