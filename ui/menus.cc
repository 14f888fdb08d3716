// Menus, prompts, help files and the local status line.  Every widget
// leaves what the caller typed in Run.PendingInput, upper-cased and
// trimmed, for the calling menu loop to take one character at a time.
#include "ui/menus.h"

#include <cstring>

#include <algorithm>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "ui/door_user.h"
#include "ui/remote_io.h"
#include "ui/tags.h"

namespace {

// Shows menus, prompts and text files to the caller and reads the answers. ChooseHelpLevel picks
// how much of a menu is shown and sets Run.PromptStyle, which the reading code then uses to decide
// between a single key and a whole line. ShowMenu and line prompts do nothing while input is still
// pending, so several commands typed at once are worked off before anything new is asked. Menu
// loops take that input apart with TakeNumber, FirstPending and DropFirstPending. The status line
// is drawn before each wait for input and cleared after it.
constexpr uint8_t kCr = 13;
constexpr std::size_t kItemTextMax = 100;
constexpr std::size_t kStatusWidth = 63;
constexpr const char* kEndKeyHelp = "^X=End ";
// Columns the top-line bar keeps free of item names: on an 80-column screen the names on a page
// must stay under 65 characters.
constexpr int kBarReserve = 15;
constexpr const char* kBarStart = "[home][Black on LightGrey][clreol][home]";

bool Printable(uint8_t c) { return c >= 32 && c <= 127; }

// The marker sits in the last item slot. ShowMenu changes only the first letter of an item, to
// upper case, so the comparison still holds on its copy.
bool NumberMenu(const MenuSpec& menu) { return menu.Items[kMenuItems - 1] == "NOHOT"; }

// Capped at the size of Items, so a Count that is too large cannot lead the loops past its end.
int ItemCount(const MenuSpec& menu) { return std::min<int>(menu.Count, kMenuItems); }

std::string TimeText() { return IntToText(Run.MinutesLeft); }

void SetPending(std::string_view line) { Run.PendingInput = CutText(TrimSpaces(UpperText(line))); }

// Hot key or line, with the number-menu rule: a digit starts a line.
std::string KeyOrLine(uint16_t port, uint8_t key, bool number_menu) {
  std::string line;
  if (number_menu && IsDigit(key)) {
    // A number may have several digits, so the first one cannot be acted on alone. It becomes the
    // start of a line that ReadLine completes.
    line = PreReadKey(key);
    ReadLine(port, &line);
  } else {
    line.assign(1, static_cast<char>(key));
    // Only printable keys are echoed. Enter is returned as a single CR, which TopLineBar tests
    // for.
    if (Printable(key)) SendText(port, line);
  }
  return line;
}

// Run.PromptStyle must already be set for this menu, which ShowMenu does through ChooseHelpLevel.
void ReadChoice(uint16_t port, const MenuSpec& menu) {
  DrawStatusLine();
  uint8_t key = WaitKey(port);
  std::string line;
  if (Run.PromptStyle & kStyleHotKeys) {
    line = KeyOrLine(port, key, NumberMenu(menu));
  } else {
    // WaitKey has already taken the first key. It is handed on to the line here, or the caller's
    // first character would be lost.
    line = PreReadKey(key);
    ReadLine(port, &line);
  }
  SendLine(port, "");
  SetPending(line);
  ClearStatusLine();
}

void SendPlainBytes(uint16_t port, std::string_view bytes) {
  for (char c : bytes) {
    // Offers the same byte again until SendChar accepts it, so no byte is skipped and the order is
    // kept.
    while (!SendChar(port, static_cast<uint8_t>(c))) {
    }
  }
}

void ShowItemList(uint16_t port, const MenuSpec& menu, std::size_t maxlen) {
  // At least one column, because a label as wide as the screen would give 0 and the remainder
  // below would divide by it.
  int columns = std::max<int>(1, BbsUser.ScreenWidth() / static_cast<int>(maxlen + 1));
  int count = ItemCount(menu);
  for (int i = 1; i <= count; ++i) {
    const std::string& label = menu.Items[i - 1].str();
    std::string hot = label.substr(0, 1);
    std::string rest = label.empty() ? std::string() : label.substr(1);
    std::string separator;
    // The last item gets no separator, as the prompt that ShowMenu sends next begins with its own
    // new line.
    if (i != count) separator = i % columns == 0 ? "\r\n" : "    ";
    std::string text = CutText("[Yellow on Black]" + hot + "[Lightgrey on Black]" + rest + separator,
                               kItemTextMax);
    if (Run.OutputMode == kOutputPlain) {
      // Without colour the hot letter is marked by a bracket, so "Quit" goes out as "Q)uit". The
      // local screen still gets the coloured form.
      SendPlainBytes(port, CutText(hot + ")" + rest + separator, kItemTextMax));
      LocalWrite(TranslateTags(text, kOutputAnsi));
    } else {
      SendText(port, text);
    }
  }
}

// The top-line bar; returns the caller's answer (CR after three Enters).
std::string TopLineBar(uint16_t port, const MenuSpec& menu) {
  int count = ItemCount(menu);
  int limit = static_cast<int>(BbsUser.ScreenWidth()) - kBarReserve;
  int start = 1;
  int enters = 0;
  std::string result;
  for (;;) {
    SendText(port, kBarStart);
    std::string page;
    // next ends up as the first item not on this page, or count + 1 when the page reaches the end
    // of the list.
    int next = start;
    for (int i = start; i <= count; ++i) {
      const std::string& label = menu.Items[i - 1].str();
      // Only the label's first word goes on the bar.
      std::string candidate = page + label.substr(0, label.find(' ')) + "  ";
      // At least one item per page, or a narrow screen would never show any.
      if (static_cast<int>(candidate.size()) >= limit && i != start) break;
      page = candidate;
      next = i + 1;
    }
    if (next <= count) {
      page += "[Red on Lightgrey]MORE";
      page += "[Blue on LightGrey][Blink]> [Red on LightGrey]";
    }
    if (Run.PromptStyle & kStyleShowTime) page += "[[" + TimeText() + "] ";
    SendText(port, "[Black on LightGrey]" + page);
    DrawStatusLine();
    uint8_t key = WaitKey(port);
    std::string line = KeyOrLine(port, key, NumberMenu(menu));
    if (!line.empty() && static_cast<uint8_t>(line[0]) == kCr) {
      start = 1;
      // Each Enter returns to the first page. The third, even with other pages viewed in between,
      // ends the bar and makes the next help level full, so the caller sees the whole menu.
      if (++enters == 3) {
        result = line.substr(0, 1);
        Run.ShowMenuOnce = true;
        break;
      }
    } else if (!line.empty() && line[0] == ' ') {
      // Space turns the page and wraps around: with 9 items and 1 to 5 shown, next is 6; after the
      // page that shows item 9 it is 10, so the bar starts again at 1.
      start = next > count ? 1 : next;
    } else {
      result = line;
      break;
    }
  }
  SendText(port, "[Cyan on black]");
  ClearStatusLine();
  return result;
}

}  // namespace

// Changes nothing, so it can be asked at any time without using up Run.ShowMenuOnce. That flag,
// the novice option and the forced setting all come before the caller's own level, and an unknown
// level counts as full.
uint8_t PeekHelpLevel() {
  if (Run.ShowMenuOnce || OptionSet(kOptionNovice) || Config.ForceNovice) return kHelpFull;
  switch (BbsUser.HelpLevel()) {
    case 0: return kHelpBar;
    case 2: return kHelpTitle;
    case 4: return kHelpCompact;
    case 6: return kHelpFull;
    case 255: return kHelpSilent;
    default: return kHelpFull;
  }
}

uint8_t ChooseHelpLevel() {
  // The level has to be taken before the flag is cleared, or the single full menu would never be
  // shown.
  const uint8_t level = PeekHelpLevel();
  Run.ShowMenuOnce = false;
  uint16_t flags = BbsUser.ScreenFlags();
  uint8_t style = 0;
  // The bar always works with single keys, whatever the caller's flag says, since space and Enter
  // turn its pages.
  if ((flags & 0x0001) || level == kHelpBar) style |= kStyleHotKeys;
  if (flags & 0x0010) style |= kStyleShowTime;
  Run.PromptStyle = style;
  return level;
}

void ShowMenu(uint16_t port, const MenuSpec& given) {
  // Trimmed first, so that input of nothing but spaces counts as empty and the menu is shown.
  Run.PendingInput = TrimSpaces(Run.PendingInput);
  if (!Run.PendingInput.empty()) return;
  uint8_t level = ChooseHelpLevel();
  MenuSpec menu = given;
  std::size_t maxlen = 0;
  for (auto& item : menu.Items) {
    std::string label = item.str();
    // Pending input is upper-cased, so the letter shown matches the one the menu loop will
    // receive.
    if (!label.empty()) label[0] = UpperText(label.substr(0, 1))[0];
    item = label;
  }
  // Measures only the counted items, so a marker in an uncounted slot does not affect the columns.
  for (int i = 0; i < ItemCount(menu); ++i) maxlen = std::max(maxlen, menu.Items[i].size());
  BoundedText<80> title = menu.Title;
  if (Run.PromptStyle & kStyleShowTime) title += " [[" + TimeText() + "]";

  switch (level) {
    case kHelpFull:
      SendLine(port, "[NewLine][NewLine][Yellow on Black]" + title + ":");
      ShowItemList(port, menu, maxlen);
      SendText(port, "[NewLine][White on Black]" + menu.Prompt + "[Cyan on Black] ");
      ReadChoice(port, menu);
      break;
    case kHelpCompact: {
      std::string keys;
      for (int i = 0; i < ItemCount(menu); ++i) {
        if (i > 0) keys += ' ';
        keys += menu.Items[i].str().substr(0, 1);
      }
      SendText(port, "[NewLine][NewLine][Yellow on Black]" + title + ": [[");
      SendText(port, "[lightgrey on black]" + keys + "[yellow on black]]: [Lightgrey on black]");
      ReadChoice(port, menu);
      break;
    }
    case kHelpTitle:
      SendText(port, "[NewLine][NewLine][Yellow on Black]" + title + ":[Cyan on Black] ");
      ReadChoice(port, menu);
      break;
    case kHelpBar:
      SetPending(TopLineBar(port, menu));
      break;
    default:
      break;  // silent: the calling menu counts an unrecognised choice
  }
}

// Kind 1 reads a line unless input is pending, kind 2 waits for Enter, and other kinds only show
// the text. In the text, '@' starts the highlighted key and '&' ends it: "@Q&uit" becomes "Q)uit"
// in plain mode.
void Prompt(uint16_t port, std::string_view text, int kind) {
  if (kind == 1 && !Run.PendingInput.empty()) return;
  std::string shown(text);
  if (Run.OutputMode == kOutputPlain) {
    std::erase(shown, '@');
    std::replace(shown.begin(), shown.end(), '&', ')');
    shown = "[white on black]" + shown + "[cyan on black]";
  } else if (ChooseHelpLevel() == kHelpBar) {
    // Getting here went through ChooseHelpLevel, which also used up Run.ShowMenuOnce and set the
    // style read below. Plain mode skips that call and keeps the style set last.
    ReplaceAll(&shown, "@", "[LightRed on LightGrey]");
    ReplaceAll(&shown, "&", "[Black on LightGrey]");
    shown = kBarStart + shown;
  } else {
    ReplaceAll(&shown, "@", "[yellow on black]");
    ReplaceAll(&shown, "&", "[White on black]");
    shown = "[white on black]" + shown + "[cyan on black]";
  }
  SendText(port, shown);
  DrawStatusLine();
  std::string line;
  if (kind == 1) {
    ReadLine(port, &line);
    SendLine(port, "[cyan on black]");
    SetPending(line);
  } else if (kind == 2) {
    if (Run.PromptStyle & kStyleHotKeys) {
      // Other keys are read and dropped until Enter comes.
      while (WaitKey(port) != kCr) {
      }
      SendText(port, "[cyan on black]");
      line.assign(1, static_cast<char>(kCr));
    } else {
      ReadLine(port, &line);
      SendLine(port, "[cyan on black]");
    }
    // Replaces whatever was pending before the pause.
    SetPending(line);
  }
  ClearStatusLine();
}

void PressEnter(uint16_t port) { Prompt(port, "Press Enter to Continue ", 2); }

// Takes the leading digits off the pending input: "12 R" gives 12 and leaves "R". It returns
// false, with 0, only when no digit comes first. A number above 32767, such as 40000, returns true
// with 0, and its digits are still removed.
bool TakeNumber(int16_t* n) {
  *n = 0;
  std::string& pending = Run.PendingInput;
  if (pending.empty() || !IsDigit(pending[0])) return false;
  std::size_t digits = 0;
  int32_t value = 0;
  bool fits = true;
  while (digits < pending.size() && IsDigit(pending[digits])) {
    // Adding up stops once the value is too large, so a long run of digits cannot overflow the
    // 32-bit sum.
    if (fits) {
      value = value * 10 + (pending[digits] - '0');
      if (value > 32767) fits = false;
    }
    ++digits;
  }
  *n = fits ? static_cast<int16_t>(value) : int16_t{0};
  pending = TrimSpaces(pending.substr(digits));
  return true;
}

char FirstPending() { return Run.PendingInput.empty() ? '\0' : Run.PendingInput[0]; }

void DropFirstPending() {
  if (!Run.PendingInput.empty()) Run.PendingInput.erase(0, 1);
}

// Drops the rest of the input, so characters after a wrong choice are not taken as commands. The
// second wrong choice sets the counter back to 0 and asks for one full menu.
void CountInvalid(int* invalid) {
  Run.PendingInput.clear();
  if (++*invalid == 2) {
    *invalid = 0;
    Run.ShowMenuOnce = true;
  }
}

void ShowTextFile(uint16_t port, bool complain, std::string_view path) {
  DosHandle h = kNoHandle;
  if (DosOpen(path, DosAccess::kRead, &h) != kDosOk) {
    if (complain) {
      SendLine(port, "[cyan on black]");
      SendLine(port, "Sorry, there's no help available at this point.");
      SendLine(port, "");
      PressEnter(port);
    }
    return;
  }
  std::string data;
  const uint16_t read = DosReadRest(h, &data);
  // Closed before the result is checked, so the handle is released on a failed read as well.
  DosClose(h);
  if (read != kDosOk) RunTimeError(kFaultDiskRead);
  // A DOS text file ends at its first Ctrl-Z.
  std::size_t eof = data.find('\x1a');
  if (eof != std::string::npos) data.resize(eof);

  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    // The next start is fixed before end is moved back over a CR. Lines may end in CR LF or LF
    // alone, and the last one may have no line end.
    std::size_t next = end == std::string::npos ? data.size() : end + 1;
    if (end == std::string::npos) end = data.size();
    if (end > pos && data[end - 1] == '\r') --end;
    std::string line = CutText(std::string_view(data).substr(pos, end - pos));
    pos = next;
    std::size_t enter = UpperText(line).find("[ENTER]");
    if (enter == std::string::npos) {
      // [ENTER] is seven characters in any letter case. Alone on a line it is just a pause;
      // otherwise the text before it is sent, the pause follows, and the rest ends the line. Only
      // the first one in a line pauses.
      SendLine(port, line);
    } else if (line.size() <= 7) {
      PressEnter(port);
    } else {
      SendText(port, line.substr(0, enter));
      PressEnter(port);
      SendLine(port, line.substr(enter + 7));
    }
  }
}

std::string StatusLineText(bool colour, std::size_t width) {
  std::string banner = std::string(" Tolvarn v") + VersionText + " ";
  // The name comes from the caller's record and goes out untranslated:
  // a control byte in it would move the sysop's cursor.
  std::string name = BbsUser.Name();
  for (char& c : name) {
    if (static_cast<uint8_t>(c) < 32 || c == 127) c = ' ';
  }
  std::string info = "  User: " + name;
  if (Run.BaudRate > 0) {
    info += "  Baud: " + WordToText(static_cast<uint16_t>(Run.BaudRate & 0xffff));
  } else {
    info += "  (Local)";
  }
  info += " [" + ByteToText(static_cast<uint8_t>(Run.MinutesLeft)) + "]";
  // The sysop's key to end the call, when the caller's part leaves room.
  if (info.size() + std::strlen(kEndKeyHelp) <= kStatusWidth) {
    // The key help is 7 characters, so the text is padded to 56 and the help ends at column 63. A
    // longer name leaves it out.
    info = PadRight(info, kStatusWidth - std::strlen(kEndKeyHelp), ' ') + kEndKeyHelp;
  }
  info = PadRight(info, kStatusWidth, ' ');
  // Cut to the screen: a status line that wraps scrolls the sysop's screen.
  if (banner.size() >= width) {
    // This case comes first so that width - banner.size() below cannot go under zero.
    banner.resize(width);
    info.clear();
  } else if (banner.size() + info.size() > width) {
    info.resize(width - banner.size());
  }
  // Colour codes are added after the cutting, as they take no room on the screen. The erase
  // sequence follows the grey background so that the rest of the row is filled with it.
  std::string out = TranslateTags("[Black on LightGrey]", kOutputAnsi) + "\x1b[K";
  out += TranslateTags(colour ? "[yellow on blue]" : "[white on lightgrey]", kOutputAnsi);
  out += banner;
  out += TranslateTags("[black on lightgrey]", kOutputAnsi);
  return out + info;
}

void DrawStatusLine() {
  if (!Config.StatusLine) return;
  ConsoleScreen screen = ConsoleScreenInfo();
  if (!screen.present) return;
  // The last column is left free: some consoles wrap as soon as it is
  // written.  A console that tells no width is taken as 80 wide.
  std::size_t columns = screen.columns > 0 ? screen.columns : 80;
  ConsoleDrawBottomLine(StatusLineText(screen.colour, columns - 1));
}

void ClearStatusLine() {
  if (!Config.StatusLine) return;
  ConsoleClearBottomLine();
}
