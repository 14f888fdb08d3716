// Text and number utilities: the pure helpers every module calls.  They keep
// no state and never fail; invalid input gives the result the header lists.
#include "text/text.h"

#include <ctime>

// Converts between numbers, text and fixed binary fields, and edits text by bytes. The TextTo
// functions narrow what ParseNumber returns, the two replace functions differ only in the maximum
// they pass to ReplaceAllBounded, and TimeStampText feeds the current time to TimeStampTextAt.
// Letter case and digits are decided by ASCII ranges alone, so the locale has no influence and
// bytes above 127 pass through unchanged.
const char* const MonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void AppendTwoDigits(std::string* out, int v, char lead) {
  // lead stands in for the tens digit only when v is below 10: 7 with a space gives " 7".
  out->push_back(v >= 10 ? static_cast<char>('0' + (v / 10) % 10) : lead);
  out->push_back(static_cast<char>('0' + v % 10));
}

// Replace-all bounded to max characters.  The search continues after each
// inserted replacement, so a replacement that contains its pattern (an
// ASSIGN pair such as C:\ -> C:\OPUS\) is inserted once per occurrence
// instead of being rescanned for ever.
void ReplaceAllBounded(std::string* s, std::string_view pattern,
                       std::string_view replacement, std::size_t max) {
  // The cut applies even when the pattern is empty or does not occur.
  if (s->size() > max) s->resize(max);
  if (pattern.empty()) return;
  std::size_t from = 0;
  while (from < s->size()) {
    std::size_t at = s->find(pattern, from);
    if (at == std::string::npos) return;
    s->replace(at, pattern.size(), replacement);
    if (s->size() > max) s->resize(max);
    // Replacing "a" by "ab" in "aa" gives "aba", then continues at index 2 and ends with "abab".
    // If the cut removed part of the replacement, from lies past the end and the loop stops.
    from = at + replacement.size();
  }
}

}  // namespace

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string TwoDigits(int v) {
  v %= 100;
  // The remainder keeps the sign of v, so -1 becomes 99 here.
  if (v < 0) v += 100;
  return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

std::string CutText(std::string_view s, std::size_t max) {
  return std::string(s.substr(0, max));
}

std::string WordToText(uint16_t v) { return std::to_string(v); }
std::string ByteToText(uint32_t v) { return std::to_string(v & 0xffu); }
std::string IntToText(int16_t v) { return std::to_string(v); }
std::string LongToText(int32_t v) { return std::to_string(v); }

bool ParseNumber(std::string_view s, int32_t* value) {
  *value = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // 64 bits hold one more digit beyond either limit, so the checks can follow the multiplication
  // without overflow.
  uint64_t magnitude = 0;
  // The sign comes before the dollar: "-$10" is -16.
  if (i < s.size() && s[i] == '$') {
    ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      int d = HexValue(s[i]);
      if (d < 0) return false;
      magnitude = magnitude * 16 + static_cast<uint64_t>(d);
      if (magnitude > 0xffffffffu) return false;
    }
  } else {
    // Empty text, blanks alone or a lone sign are not numbers.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!IsDigit(s[i])) return false;
      magnitude = magnitude * 10 + static_cast<uint64_t>(s[i] - '0');
      // The limit applies before the sign, so the lowest decimal accepted is -2147483647.
      if (magnitude > 2147483647u) return false;
    }
  }
  // Hex values above 7FFFFFFF wrap to negative, as a 32-bit word would.
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negating as unsigned is defined for every value, including 0x80000000, which maps to itself.
  if (negative) bits = 0u - bits;
  *value = static_cast<int32_t>(bits);
  return true;
}

int32_t TextToLong(std::string_view s) {
  // Needs no initial value, as ParseNumber stores 0 before it can fail.
  int32_t v;
  ParseNumber(s, &v);
  return v;
}
uint16_t TextToInt(std::string_view s) {
  // "-1" gives 65535 and "70000" gives 4464.
  return static_cast<uint16_t>(static_cast<uint32_t>(TextToLong(s)));
}
uint8_t TextToByte(std::string_view s) {
  return static_cast<uint8_t>(static_cast<uint32_t>(TextToLong(s)));
}

std::string AsciizToText(const uint8_t* field, std::size_t width) {
  // A NUL at index 255 or later is not seen, so such a field counts as having none.
  std::size_t scan = width < kMaxText ? width : kMaxText;
  for (std::size_t i = 0; i < scan; ++i) {
    if (field[i] == 0) return std::string(reinterpret_cast<const char*>(field), i);
  }
  // A field as long as the longest text with no NUL counts as empty, as the
  // BBS's own readers take it; shorter fields end with the field.
  if (width >= kMaxText) return std::string();
  return std::string(reinterpret_cast<const char*>(field), width);
}

std::string AsciizToText(std::string_view field) {
  return AsciizToText(reinterpret_cast<const uint8_t*>(field.data()), field.size());
}

std::string UpperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string ProperName(std::string_view s) {
  std::string out;
  if (s.empty()) return out;
  out.push_back(UpperChar(s[0]));
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    // The last character written decides the case of the next: "jOHN sMITH" becomes "John Smith".
    if (out.empty() || out.back() != ' ') {
      out.push_back(LowerChar(c));
    } else if (c == ' ') {
      // Two spaces in a row end the name, cut before the first of them.
      out.pop_back();
      break;
    } else {
      out.push_back(UpperChar(c));
    }
  }
  return out;
}

std::string PadRight(std::string_view s, std::size_t width, char fill) {
  // Cutting first keeps the unsigned subtraction below from wrapping.
  std::string out(s.substr(0, width));
  out.append(width - out.size(), fill);
  return out;
}

std::string PadLeft(std::string_view s, std::size_t width, char fill) {
  // Text that is too long keeps its beginning: "12345" at width 3 gives "123".
  std::string cut(s.substr(0, width));
  return std::string(width - cut.size(), fill) + cut;
}

std::string TrimSpaces(std::string_view s) {
  std::size_t first = s.find_first_not_of(' ');
  // Empty text and text of spaces alone end here, so the search for the last character always
  // succeeds.
  if (first == std::string_view::npos) return std::string();
  std::size_t last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

void ReplaceAll(std::string* s, std::string_view pattern, std::string_view replacement) {
  ReplaceAllBounded(s, pattern, replacement, kMaxText);
}

void ReplaceAllInPath(std::string* s, std::string_view pattern, std::string_view replacement) {
  ReplaceAllBounded(s, pattern, replacement, kMaxPath);
}

std::string TimeStampTextAt(int day, int month, int hour, int minute, int second) {
  std::string out;
  AppendTwoDigits(&out, day, '0');
  out.push_back(' ');
  // The range check keeps a bad month from indexing outside the table.
  out += (month >= 1 && month <= 12) ? MonthNames[month] : "???";
  out.push_back(' ');
  // Only the hour is padded with a space: "05 Mar  7:04:09".
  AppendTwoDigits(&out, hour, ' ');
  out.push_back(':');
  AppendTwoDigits(&out, minute, '0');
  out.push_back(':');
  AppendTwoDigits(&out, second, '0');
  return out;
}

std::string TimeStampText() {
  std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);
  if (t == nullptr) return TimeStampTextAt(1, 1, 0, 0, 0);
  return TimeStampTextAt(t->tm_mday, t->tm_mon + 1, t->tm_hour, t->tm_min, t->tm_sec);
}

std::string HexLong(uint32_t v) {
  std::string out(8, '0');
  // Fills from the last digit backwards, so 0x1A gives "0000001a".
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHexDigits[v & 0xf];
  return out;
}

std::string HexByte(uint8_t v) {
  return std::string{kHexDigits[v >> 4], kHexDigits[v & 0xf]};
}

std::array<uint8_t, 4> LongToMsbin(int32_t v) {
  // An exponent byte of 0 means zero in this format; a zero would also never leave the first loop
  // below.
  if (v == 0) return {0, 0, 0, 0};
  bool negative = v < 0;
  uint32_t m = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  // The exponent is biased by 128 and the mantissa is read as a 24-bit fraction, hence 128 + 24.
  // For 1 the loop shifts 23 times and e ends at 129, giving the bytes 00 00 00 81.
  uint32_t e = 152;
  while (m < (1u << 23)) {
    m <<= 1;
    --e;
  }
  while (m >= (1u << 24)) {
    // Magnitudes of 2^24 and more lose their low bits: 16777217 is stored as 16777216.
    m >>= 1;
    ++e;
  }
  // The top mantissa bit is always 1 after the loops, so it is not stored and its place holds the
  // sign: -1 gives 00 00 80 81.
  m &= ~(1u << 23);
  if (negative) m |= 1u << 23;
  return {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m >> 16),
          static_cast<uint8_t>(e)};
}

void PutAsciiz(uint8_t* field, std::size_t width, std::string_view s) {
  std::size_t n = s.size() < width ? s.size() : width;
  for (std::size_t i = 0; i < width; ++i) {
    // Text that fills the whole width leaves no NUL, so readers must stop at the width too.
    field[i] = i < n ? static_cast<uint8_t>(s[i]) : 0;
  }
}
