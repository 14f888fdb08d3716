// Text and number utilities shared by every subsystem: conversions, case,
// padding, trimming, replace-all, the log time stamp, bit flags, hex text
// and the Microsoft Binary Format numbers of QWK index files.
//
// A text is a byte string of 0 to 255 characters of the PC code page; NUL is
// an ordinary character inside it.  None of these functions fails: invalid
// input gives the defined result listed with each one.
#ifndef TOLVARN_TEXT_TEXT_H_
#define TOLVARN_TEXT_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest text the door handles anywhere; longer values are cut.
constexpr std::size_t kMaxText = 255;
// Longest path text.
constexpr std::size_t kMaxPath = 79;

// A text with a declared maximum.  Every store cuts the value to Max, so no
// field can hold more than it was declared for.
template <std::size_t Max>
class BoundedText {
 public:
  static constexpr std::size_t kMax = Max;
  BoundedText() = default;
  BoundedText(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  BoundedText(const char* s) { assign(s); }       // NOLINT
  BoundedText(const std::string& s) { assign(s); }  // NOLINT

  BoundedText& operator=(std::string_view s) { assign(s); return *this; }
  BoundedText& operator=(const std::string& s) { assign(s); return *this; }
  BoundedText& operator=(const char* s) { assign(s); return *this; }
  void assign(std::string_view s) { value_.assign(s.substr(0, Max)); }
  // Appends what fits; the rest is dropped.
  BoundedText& operator+=(std::string_view s) {
    if (value_.size() < Max) value_.append(s.substr(0, Max - value_.size()));
    return *this;
  }

  const std::string& str() const { return value_; }
  operator const std::string&() const { return value_; }  // NOLINT
  operator std::string_view() const { return value_; }    // NOLINT
  const char* c_str() const { return value_.c_str(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  char operator[](std::size_t i) const { return value_[i]; }
  char back() const { return value_.back(); }
  void clear() { value_.clear(); }

  friend bool operator==(const BoundedText& a, std::string_view b) { return a.value_ == b; }
  friend std::string operator+(const BoundedText& a, std::string_view b) {
    return a.value_ + std::string(b);
  }
  friend std::string operator+(std::string_view a, const BoundedText& b) {
    return std::string(a) + b.value_;
  }

 private:
  std::string value_;
};

using Text = BoundedText<kMaxText>;
using PathText = BoundedText<kMaxPath>;

// Cuts s to the general 255-character maximum.
std::string CutText(std::string_view s, std::size_t max = kMaxText);

// Number to text: decimal, no padding, "-" before negatives.
std::string WordToText(uint16_t v);
std::string ByteToText(uint32_t v);  // only the low 8 bits count
std::string IntToText(int16_t v);
std::string LongToText(int32_t v);

// Text to number: leading spaces, optional sign, decimal digits or "$" and
// hex digits, nothing after.  Anything else gives 0.  The three keep the
// low 16, 8 and 32 bits of the parsed 32-bit value.
uint16_t TextToInt(std::string_view s);
uint8_t TextToByte(std::string_view s);
int32_t TextToLong(std::string_view s);
// As TextToLong, but tells whether the text was a valid number.
bool ParseNumber(std::string_view s, int32_t* value);

// The bytes before the first NUL of a fixed-width field (at most 255 read).
std::string AsciizToText(const uint8_t* field, std::size_t width);
std::string AsciizToText(std::string_view field);

// True for '0'..'9' only.
bool IsDigit(char c);
// The last two decimal digits of v, "00".."99" (negatives count from 100).
std::string TwoDigits(int v);

std::string UpperText(std::string_view s);
std::string ProperName(std::string_view s);
std::string PadRight(std::string_view s, std::size_t width, char fill);
std::string PadLeft(std::string_view s, std::size_t width, char fill);
std::string TrimSpaces(std::string_view s);

// Replaces every occurrence of pattern.  The search goes on after each
// inserted replacement, so a replacement holding its pattern cannot loop.
// Characters pushed beyond the maximum (255, or 79 for paths) are lost.
void ReplaceAll(std::string* s, std::string_view pattern, std::string_view replacement);
void ReplaceAllInPath(std::string* s, std::string_view pattern, std::string_view replacement);

// 'DD Mon HH:MM:SS' for the given local broken-down time (month 1-12).
std::string TimeStampTextAt(int day, int month, int hour, int minute, int second);
// 'DD Mon HH:MM:SS' of the current local time.
std::string TimeStampText();
extern const char* const MonthNames[13];  // [1]..[12]

std::string HexLong(uint32_t v);
std::string HexByte(uint8_t v);

inline void SetBit8(uint8_t& f, int n) { f = static_cast<uint8_t>(f | (1u << n)); }
inline void ClearBit8(uint8_t& f, int n) { f = static_cast<uint8_t>(f & ~(1u << n)); }
inline void ToggleBit8(uint8_t& f, int n) { f = static_cast<uint8_t>(f ^ (1u << n)); }
inline bool TestBit8(uint8_t f, int n) { return (f >> n) & 1u; }
inline void SetBit16(uint16_t& f, int n) { f = static_cast<uint16_t>(f | (1u << n)); }
inline void ClearBit16(uint16_t& f, int n) { f = static_cast<uint16_t>(f & ~(1u << n)); }
inline bool TestBit16(uint16_t f, int n) { return (f >> n) & 1u; }
inline void SetBit32(uint32_t& f, int n) { f |= (1u << n); }
inline bool TestBit32(uint32_t f, int n) { return (f >> n) & 1u; }

inline int32_t MinLong(int32_t a, int32_t b) { return a < b ? a : b; }

// Four bytes of a Microsoft Binary Format single, low byte first.
std::array<uint8_t, 4> LongToMsbin(int32_t v);

// A set of message-area numbers 0..32767: area n is bit n mod 8 of byte n div 8.
constexpr std::size_t kAreaBitmapBytes = 4096;
using AreaBitmap = std::array<uint8_t, kAreaBitmapBytes>;
inline bool AreaInBitmap(const AreaBitmap& b, uint32_t n) {
  return n < kAreaBitmapBytes * 8 && TestBit8(b[n / 8], n % 8);
}
inline void AddAreaToBitmap(AreaBitmap& b, uint32_t n) {
  if (n < kAreaBitmapBytes * 8) SetBit8(b[n / 8], n % 8);
}

// Little-endian field access for binary records (never cast structs).
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) { p[0] = v & 0xff; p[1] = v >> 8; }
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = v & 0xff; p[1] = (v >> 8) & 0xff; p[2] = (v >> 16) & 0xff; p[3] = v >> 24;
}
// Writes s into a fixed field of width bytes, NUL-filled (cut to width).
void PutAsciiz(uint8_t* field, std::size_t width, std::string_view s);

#endif  // TOLVARN_TEXT_TEXT_H_
