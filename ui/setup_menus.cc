// The configuration menu, the user options and the protocol and
// compressor choosers.
#include "ui/setup_menus.h"

#include <initializer_list>
#include <string_view>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "ui/areas_menu.h"
#include "ui/door_user.h"
#include "ui/menus.h"
#include "ui/remote_io.h"

namespace {

// Runs the configuration menu and its submenus on the caller's line, turning keys from the shared
// pending input into changes of the in-memory door user. Each loop draws a screen, calls ShowMenu,
// looks at the next key with FirstPending and must then take that key off before acting on it, so
// that keys typed ahead pass in order from one menu to the next. ConfigurationMenu calls the
// submenus directly and redraws itself when they return. Protocol and compressor share one loop,
// RunChooser, which gets its texts and accessors from a Chooser; the user options are driven by
// two tables of option bits.
MenuSpec MakeMenu(std::string_view title, std::initializer_list<const char*> items) {
  MenuSpec m;
  m.Title = title;
  m.Prompt = "Select:";
  int i = 0;
  // No bound is checked here, so a list must fit MenuSpec's Items; the longest one in use has ten
  // entries.
  for (const char* item : items) m.Items[i++] = item;
  m.Count = static_cast<uint8_t>(i);
  return m;
}

// Ties a menu key to its option bit. UserOptionsMenu searches these rows before it tests for Q and
// ?, so a row with either key would hide quitting or help.
struct OptionRow {
  char key;
  int bit;
};
// The menu's keys in the order the options screen lists them.
constexpr OptionRow kOptionKeys[] = {
    {'A', kOptionAlias},    {'N', kOptionNews},     {'W', kOptionWelcome},
    {'B', kOptionBulletins}, {'G', kOptionGoodbye}, {'F', kOptionNewFiles},
    {'D', kOptionOwnReplies}, {'H', kOptionNovice},
};

// The options screen: four lines of two, label then mark.
struct OptionCell {
  const char* label;
  int bit;
};
// The blanks are part of the layout: left labels are 20 wide, right labels 31, and each mark shows
// 5 characters, so the second mark of a line always follows 20 + 5 + 31 = 56 characters. A label
// of another width breaks the column.
constexpr OptionCell kOptionScreen[4][2] = {
    {{"Alias scanned       ", kOptionAlias}, {"                  News         ", kOptionNews}},
    {{"Welcome Screen      ", kOptionWelcome},
     {"                  Bulletins    ", kOptionBulletins}},
    {{"GoodBye screen      ", kOptionGoodbye},
     {"                  Files list   ", kOptionNewFiles}},
    {{"D/L msgs from you   ", kOptionOwnReplies},
     {"                  Help Novice  ", kOptionNovice}},
};

// The texts and the DoorUser field that make a protocol or a compressor
// chooser.
struct Chooser {
  const char* title;
  const char* available;
  const char* current;
  const char* log_word;
  const char* help_file;
  // Must already be limited by ListLength, because RunChooser hands every number from 1 to count
  // to name.
  int count;
  std::string (*name)(int j);  // entry j, 1-based
  // The stored choice is 1-based like name; 0, or a number above count, is shown as None.
  uint8_t (*get)();
  void (*set)(uint8_t);
};

// List numbers start at 1 and the array at 0, so j = 2 reads Protocols[1]. 0 means None and must
// not be passed in.
std::string ProtocolName(int j) { return Config.Protocols[j - 1].Name; }
std::string CompressorName(int j) { return Config.Compressors[j - 1].Name; }

// Brings a configured count into 0 to max: -1 gives an empty list, and a count above max stops at
// max.
int ListLength(int count, int max) { return count < 0 ? 0 : count > max ? max : count; }

// Redraws the whole list on each pass, so a new choice shows up at once as the current one.
// Choosing does not leave the loop; only Q does.
void RunChooser(const Chooser& c) {
  const uint16_t port = Run.PortNumber;
  const MenuSpec menu = MakeMenu(c.title, {"Quit", "?Help"});
  int invalid = 0;
  for (;;) {
    SendLine(port, "[cls]");
    SendLine(port, c.title);
    SendLine(port, "");
    SendLine(port, c.available);
    SendLine(port, "");
    for (int j = 1; j <= c.count; ++j) {
      std::string number = PadLeft(LongToText(j), 3, ' ');
      // Mode 1 sets the number off with a bracket, as in "  2) Kermit"; the other modes do it with
      // colour alone.
      SendText(port, Run.OutputMode == 1 ? number + ")"
                                         : "[yellow on black]" + number + "[cyan on black]");
      SendLine(port, " " + c.name(j));
    }
    SendLine(port, "");
    SendText(port, c.current);
    const int chosen = c.get();
    if (chosen >= 1 && chosen <= c.count) {
      SendLine(port, "[lightgreen on black]" + c.name(chosen) + "[cyan on black]");
    } else {
      SendLine(port, "[lightgreen on black]None[cyan on black]");
    }
    SendLine(port, "");
    ShowMenu(port, menu);
    const char key = FirstPending();
    // The digit is only looked at here and stays pending, so that TakeNumber can read the number
    // from its first digit.
    if (IsDigit(key)) {
      int16_t n = 0;
      // A number beyond the list changes nothing and is not a mistake.
      if (TakeNumber(&n) && n <= c.count) {
        // Written for every accepted number, even one equal to the current choice, as the two are
        // not compared.
        if (Config.LogMode >= 2) {
          LogLine(':', std::string(c.log_word) + (n > 0 ? c.name(n) : std::string("None")));
        }
        c.set(static_cast<uint8_t>(n));
      }
    } else if (key == 'Q') {
      DropFirstPending();
      return;
    } else if (key == '?') {
      DropFirstPending();
      ShowTextFile(port, true, Config.HelpPath + c.help_file);
    } else {
      // The counter lives outside the loop, so mistakes add up over the whole visit, and a valid
      // key in between does not reset it here.
      CountInvalid(&invalid);
    }
  }
}

}  // namespace

// Forced marks differ by a brighter colour and a plus sign, so they can be told apart without
// colour too. Each mark ends by going back to cyan for the label that follows.
std::string OptionMark(int kind) {
  switch (kind) {
    case kMarkYes: return "[green on black]YES  [cyan on black]";
    case kMarkForcedYes: return "[lightgreen on black]YES +[cyan on black]";
    case kMarkNo: return "[red on black]NO   [cyan on black]";
    case kMarkForcedNo: return "[lightred on black]NO  +[cyan on black]";
    default: return "";
  }
}

// A set switch fixes Alias scanned to off but the other seven options to on; OptionMarkKindFor
// relies on this difference.
bool OptionForced(int bit) {
  switch (bit) {
    case kOptionAlias: return Config.ExcludeAlias;
    case kOptionNews: return Config.ForceNews;
    case kOptionWelcome: return Config.ForceWelcome;
    case kOptionBulletins: return Config.ForceBulletins;
    case kOptionGoodbye: return Config.ForceGoodbye;
    case kOptionNewFiles: return Config.ForceNewFiles;
    case kOptionOwnReplies: return Config.ForceReplies;
    case kOptionNovice: return Config.ForceNovice;
    default: return false;
  }
}

// Forcing wins over the stored bit: with ForceNews set and the News bit clear, the screen still
// shows "YES +".
int OptionMarkKindFor(int bit) {
  if (OptionForced(bit)) return bit == kOptionAlias ? kMarkForcedNo : kMarkForcedYes;
  return OptionSet(bit) ? kMarkYes : kMarkNo;
}

void ShowOptions() {
  const uint16_t port = Run.PortNumber;
  for (const char* line : {"[cls]", "Tolvarn User Options", "",
                           "[lightcyan on black](+ forced by SysOp)[cyan on black]", ""}) {
    SendLine(port, line);
  }
  for (const auto& row : kOptionScreen) {
    for (const auto& cell : row) {
      SendText(port, cell.label);
      SendText(port, OptionMark(OptionMarkKindFor(cell.bit)));
    }
    // Labels and marks go out without a line end, so this one closes the row after both cells.
    SendLine(port, "");
  }
}

void UserOptionsMenu() {
  const uint16_t port = Run.PortNumber;
  const MenuSpec menu = MakeMenu(
      "Tolvarn User Options",
      {"Alias scanned    ", "News             ", "Welcome Screen   ", "Bulletins",
       "GoodBye screen   ", "Files list       ", "D/L msgs from you", "Help Novice",
       "Quit             ", "?Help"});
  int invalid = 0;
  ShowOptions();
  ShowMenu(port, menu);
  for (;;) {
    const char key = FirstPending();
    bool known = false;
    for (const auto& option : kOptionKeys) {
      // The scan goes on after a match, so a key may stand in the table only once; a second row
      // would drop another pending key as well.
      if (key != option.key) continue;
      known = true;
      DropFirstPending();
      // The key of a forced option is used up without effect and does not count as a mistake.
      if (!OptionForced(option.bit)) SetOption(option.bit, !OptionSet(option.bit));
    }
    if (!known) {
      if (key == 'Q') {
        DropFirstPending();
        return;
      }
      if (key == '?') {
        DropFirstPending();
        ShowTextFile(port, true, Config.HelpPath + "USER.OEC");
      } else {
        CountInvalid(&invalid);
      }
    }
    ShowOptions();
    ShowMenu(port, menu);
  }
}

void ProtocolMenu() {
  RunChooser(Chooser{"Tolvarn Protocol Selection", "Available Protocols", "Current Protocol: ",
                     "Protocol ", "PROTOCOL.OEC", ListLength(Config.ProtocolCount, kMaxProtocols),
                     ProtocolName, DoorProtocol, SetDoorProtocol});
}

void CompressorMenu() {
  RunChooser(Chooser{"Tolvarn Compressor Selection", "Available Compressors",
                     "Current Compressor: ", "Compressor ", "COMPRESS.OEC",
                     ListLength(Config.CompressorCount, kMaxCompressors), CompressorName,
                     DoorCompressor, SetDoorCompressor});
}

void ConfigurationMenu() {
  const uint16_t port = Run.PortNumber;
  const MenuSpec menu = MakeMenu("Tolvarn Configuration Menu",
                                 {"Areas", "Compressor", "Protocol", "User Options", "Quit",
                                  "?Help"});
  // Counts this menu's mistakes only; each submenu keeps its own counter.
  int invalid = 0;
  SendLine(port, "[cls]");
  ShowMenu(port, menu);
  for (;;) {
    switch (FirstPending()) {
      // The key goes before the submenu starts, or the submenu would read it as its own first
      // command.
      case 'A': DropFirstPending(); AreasMenu(); break;
      case 'C': DropFirstPending(); CompressorMenu(); break;
      case 'P': DropFirstPending(); ProtocolMenu(); break;
      case 'U': DropFirstPending(); UserOptionsMenu(); break;
      case 'Q': DropFirstPending(); return;
      case '?':
        DropFirstPending();
        ShowTextFile(port, true, Config.HelpPath + "CONFIG.OEC");
        break;
      default: CountInvalid(&invalid); break;
    }
    // A submenu or help text has left its own screen behind, so the menu is drawn afresh.
    SendLine(port, "[cls]");
    ShowMenu(port, menu);
  }
}
