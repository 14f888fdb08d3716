// Colour-tag translation for plain, ANSI and AVATAR/0 terminals.
#include "ui/tags.h"

#include <cstring>

#include "text/text.h"

namespace {

// The position is the code: index modulo 8 gives the ANSI colour number and an index of 8 or more
// asks for bold, so YELLOW at 11 becomes bold plus 33. Reordering the entries changes the bytes
// sent.
constexpr const char* kAnsiColours[16] = {
    "BLACK", "RED",      "GREEN",      "BROWN",  "BLUE",      "MAGENTA",      "CYAN",      "LIGHTGREY",
    "GREY",  "LIGHTRED", "LIGHTGREEN", "YELLOW", "LIGHTBLUE", "LIGHTMAGENTA", "LIGHTCYAN", "WHITE"};
// The same names in DOS attribute order, where BLUE is 1 and RED is 4, so an index from one table
// is wrong in the other mode.
constexpr const char* kAvatarColours[16] = {
    "BLACK", "BLUE",      "GREEN",      "CYAN",      "RED",      "MAGENTA",      "BROWN",  "LIGHTGREY",
    "GREY",  "LIGHTBLUE", "LIGHTGREEN", "LIGHTCYAN", "LIGHTRED", "LIGHTMAGENTA", "YELLOW", "WHITE"};

// Colour names an AVATAR attribute cannot place fall back to the normal
// DOS text attribute, light grey on black, so the text stays readable.
constexpr int kAvatarDefaultForeground = 7;
constexpr int kAvatarDefaultBackground = 0;

constexpr char kEsc = '\x1b';
constexpr std::size_t kLongestTagName = 33;
constexpr std::size_t kNameCut = 20;

// Compares exactly, so the name must already be in upper case, as TranslateTags passes it. Callers
// must handle -1 before they compute a code from the index.
int FindColour(const char* const (&table)[16], const std::string& name) {
  for (int i = 0; i < 16; ++i) {
    if (name == table[i]) return i;
  }
  return -1;
}

struct Keyword {
  const char* name;
  const char* plain;
  std::size_t plain_size;
  const char* ansi;
  std::size_t ansi_size;
  const char* avatar;
  std::size_t avatar_size;
};

// Expands to two initialisers, the string and its length without the closing NUL, which fill one
// pointer and size pair of Keyword.
#define BYTES(s) s, sizeof(s) - 1
constexpr Keyword kKeywords[] = {
    {"BLINK", BYTES(""), BYTES("\x1b[5m"), BYTES("\x16\x02")},
    {"HOME", BYTES("\r\n"), BYTES("\x1b[1;1f"), BYTES("\x16\x08\x01\x01")},
    {"NEWLINE", BYTES("\r\n"), BYTES("\r\n"), BYTES("\r\n")},
    {"CLREOL", BYTES(""), BYTES("\x1b[2K"), BYTES("\x16\x07\x16\x07")},
    {"CLS", BYTES("\x0c"), BYTES("\x1b[H\x1b\x1b[0;30;36m\x1b[2J\x1b[J"), BYTES("\x0c")},
};
#undef BYTES

std::string KeywordBytes(const std::string& name, uint8_t mode) {
  for (const Keyword& k : kKeywords) {
    if (name != k.name) continue;
    switch (mode) {
      case kOutputPlain: return std::string(k.plain, k.plain_size);
      case kOutputAnsi: return std::string(k.ansi, k.ansi_size);
      case kOutputAvatar: return std::string(k.avatar, k.avatar_size);
      default: return {};
    }
  }
  return {};
}

std::string ColourBytes(const std::string& name, uint8_t mode) {
  std::size_t on = name.find(" ON ");
  std::string fore = on == std::string::npos ? std::string() : name.substr(0, on);
  // Skips the four characters of " ON ": in "RED ON BLACK" the background starts at 3 + 4 = 7.
  // Without " ON " the foreground is empty and the start is 4, so "RED BLACK" still yields the
  // background BLACK.
  std::size_t back_start = fore.size() + 4;
  std::string back = back_start < name.size() ? name.substr(back_start) : std::string();
  fore = fore.substr(0, kNameCut);
  back = back.substr(0, kNameCut);

  if (mode == kOutputAnsi) {
    int f = FindColour(kAnsiColours, fore);
    int b = FindColour(kAnsiColours, back);
    std::string fore_code = f < 0 ? std::string() : std::to_string(30 + f % 8);
    std::string back_code = b < 0 ? std::string() : std::to_string(40 + b);
    std::string out(1, kEsc);
    // The leading 0 resets earlier attributes, so bold or blink from a previous tag does not carry
    // over.
    out += f >= 8 ? "[0;1;" : "[0;";
    return out + back_code + ";" + fore_code + "m";
  }
  if (mode == kOutputAvatar) {
    int f = FindColour(kAvatarColours, fore);
    int b = FindColour(kAvatarColours, back);
    if (f < 0) f = kAvatarDefaultForeground;
    if (b < 0) b = kAvatarDefaultBackground;
    // Background in the high four bits, foreground in the low: LIGHTRED ON LIGHTGREY is 7 * 16 +
    // 12 = 0x7C.
    return std::string{'\x16', '\x01', static_cast<char>(b * 16 + f)};
  }
  return {};
}

// Holds the first letters of the colour names and keywords above; a new name with another initial
// needs its letter here or its tag is shown as text. NUL is excluded because strchr would find the
// string's own terminator.
bool TagStartLetter(char c) {
  char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return up != '\0' && std::strchr("BCGHLMNRWY", up) != nullptr;
}

}  // namespace

std::string TranslateTags(std::string_view text, uint8_t mode) {
  text = text.substr(0, kMaxText);
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < kMaxText) {
    char c = text[i];
    if (c != '[') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      out += '[';
      i += 2;
      continue;
    }
    std::size_t close = text.find(']', i + 1);
    // The test for a found bracket comes first, since it also guarantees that text[i + 1] exists.
    // A distance of 3 to 34 means a name of 2 to 33 characters.
    bool tag = close != std::string_view::npos && close - i >= 3 &&
               close - i <= kLongestTagName + 1 && TagStartLetter(text[i + 1]);
    if (!tag) {
      // Only the bracket is copied, so the scan resumes right behind it and a later tag is still
      // translated.
      out += '[';
      ++i;
      continue;
    }
    std::string name = UpperText(text.substr(i + 1, close - i - 1));
    if (name.find(' ') != std::string::npos) {
      out += ColourBytes(name, mode);
    } else {
      out += KeywordBytes(name.substr(0, kNameCut), mode);
    }
    i = close + 1;
  }
  // The loop checks the length before each step, so the last tag can carry the result past the
  // limit.
  return CutText(out);
}

std::string LiteralText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because a byte such as 0x81 may be negative as a char and would then pass for a
    // control byte.
    uint8_t b = static_cast<uint8_t>(c);
    if (c == '[') {
      out += "[[";
    } else {
      out.push_back(b < 32 || b == 127 ? ' ' : c);
    }
  }
  return out;
}
