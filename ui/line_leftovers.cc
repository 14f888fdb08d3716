// The ZMODEM pieces a receiver or sender sends after the last file: hex
// headers ("**", ZDLE, "B", 14 hex digits, CR, LF or LF with the high
// bit), "OO", CAN runs.  A caller types none of them: "*" followed by
// ZDLE (Ctrl-X) is no key sequence, and "OO" is taken only where a
// program's closing bytes stand, at the start or right after a frame.
#include "ui/line_leftovers.h"

#include <cstdint>

namespace {

constexpr char kZpad = '*';
constexpr char kZdle = 0x18;  // also CAN
constexpr char kBackspace = 0x08;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Length of the hex header starting at line[i] ("*" or "**" then ZDLE
// "B"), 0 when none starts there.
std::size_t HexHeaderAt(std::string_view line, std::size_t i) {
  std::size_t j = i;
  if (j < line.size() && line[j] == kZpad) ++j;
  if (j < line.size() && line[j] == kZpad) ++j;
  if (j == i || j + 1 >= line.size() || line[j] != kZdle || line[j + 1] != 'B') return 0;
  j += 2;
  std::size_t digits = 0;
  while (j < line.size() && HexDigit(line[j]) && digits < 14) {
    ++j;
    ++digits;
  }
  if (digits != 14 && j < line.size()) return 0;
  // CR, then LF (0x0a or 0x8a); a header cut off at the end still counts.
  if (j < line.size() && (line[j] == '\r' || line[j] == static_cast<char>(0x8d))) ++j;
  if (j < line.size() && (line[j] == '\n' || line[j] == static_cast<char>(0x8a))) ++j;
  return j - i;
}

}  // namespace

std::string KeysAfterTransfer(std::string_view line) {
  std::string keys;
  bool closing = true;  // "OO" may stand here
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (std::size_t n = HexHeaderAt(line, i)) {
      i += n;
      closing = true;
      continue;
    }
    if (c == kZdle) {
      // A CAN run and the backspaces that clean it off a terminal.
      while (i < line.size() && line[i] == kZdle) ++i;
      while (i < line.size() && line[i] == kBackspace) ++i;
      closing = true;
      continue;
    }
    if (c == kXon || c == kXoff) {
      ++i;
      continue;
    }
    if (closing && c == 'O' && i + 1 < line.size() && line[i + 1] == 'O') {
      i += 2;
      closing = false;
      continue;
    }
    closing = false;
    keys.push_back(c);
    ++i;
  }
  return keys;
}
