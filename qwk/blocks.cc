// QWK header blocks, the buffered packet writer and the conversion of one
// stored message into MESSAGES.DAT parts.
#include "qwk/blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/long_fields.h"

uint32_t BlockNumber = 0;

namespace {

constexpr std::size_t kMessagesBufferBytes = 64 * 1024;
constexpr uint8_t kKludgeByte = 1;
constexpr uint8_t kSoftReturn = 141;
constexpr std::size_t kMaxLineLength = 79;
// With MAXLINES 255 the part's line count never exceeds the limit.
constexpr uint8_t kUnlimitedLines = 255;

PacketWriter MessagesFile;
// The text of the part being built; it grows when a part outgrows the
// usual 17728-byte part (long lines of expanded control bytes, a large
// MAXLINES) instead of overflowing.
std::string PartText;

void PutField(uint8_t* block, std::size_t offset, std::size_t width, std::string_view text) {
  std::size_t n = std::min(width, text.size());
  std::memcpy(block + offset, text.data(), n);
}

void FlushPart(QwkHeader* header) {
  std::size_t position = kQwkBlockSize + 1 + PartText.size();
  std::size_t blocks = position / kQwkBlockSize + 1;
  header->Blocks = std::to_string(blocks);
  uint8_t block[kQwkBlockSize];
  EncodeQwkHeader(*header, block);
  PacketWrite(&MessagesFile, block, sizeof block);
  PacketWrite(&MessagesFile, PartText.data(), PartText.size());
  static const std::string kSpaces(2 * kQwkBlockSize, ' ');
  PacketWrite(&MessagesFile, kSpaces.data(), blocks * kQwkBlockSize - kQwkBlockSize - PartText.size());
  PartText.clear();
}

std::size_t PartPosition() { return kQwkBlockSize + 1 + PartText.size(); }

// An origin line starts within the first three characters.
bool OriginNear(std::string_view line) {
  static constexpr std::string_view kOrigin = "* Origin:";
  for (std::size_t at = 0; at < 3 && at + kOrigin.size() <= line.size(); ++at) {
    if (line[at] == '*' && line.compare(at, kOrigin.size(), kOrigin) == 0) return true;
  }
  return false;
}

}  // namespace

// ---- Header ---------------------------------------------------------------

void EncodeQwkHeader(const QwkHeader& h, uint8_t* block) {
  std::memset(block, ' ', kQwkBlockSize);
  block[kQwkStatus] = static_cast<uint8_t>(h.Status);
  PutField(block, kQwkNumber, 7, h.Number);
  PutField(block, kQwkDate, 8, h.Date);
  PutField(block, kQwkTime, 5, h.Time);
  PutField(block, kQwkTo, 25, h.To);
  PutField(block, kQwkFrom, 25, h.From);
  PutField(block, kQwkSubject, 25, h.Subject);
  PutField(block, kQwkPassword, 12, h.Password);
  PutField(block, kQwkReference, 8, h.Reference);
  PutField(block, kQwkBlocks, 6, h.Blocks);
  block[kQwkActive] = h.Active;
  PutU16(block + kQwkConference, h.Conference);
}

void DecodeQwkHeader(const uint8_t* block, QwkHeader* h) {
  h->Status = static_cast<char>(block[kQwkStatus]);
  h->Number = AsciizToText(block + kQwkNumber, 7);
  h->Date = AsciizToText(block + kQwkDate, 8);
  h->Time = AsciizToText(block + kQwkTime, 5);
  h->To = AsciizToText(block + kQwkTo, 25);
  h->From = AsciizToText(block + kQwkFrom, 25);
  h->Subject = AsciizToText(block + kQwkSubject, 25);
  h->Password = AsciizToText(block + kQwkPassword, 12);
  h->Reference = AsciizToText(block + kQwkReference, 8);
  h->Blocks = AsciizToText(block + kQwkBlocks, 6);
  h->Active = block[kQwkActive];
  h->Conference = GetU16(block + kQwkConference);
}

namespace {
void PutTwoDigits(char* at, int v) {
  v %= 100;
  if (v < 0) v += 100;
  at[0] = static_cast<char>('0' + v / 10);
  at[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

void QwkDateTime(const StoredMessage& m, std::string* date, std::string* time) {
  // Built in place: a packet of thousands of messages asks for this per
  // message.
  char d[8] = {'0', '0', '-', '0', '0', '-', '0', '0'};
  char t[5] = {'0', '0', ':', '0', '0'};
  if (m.DateWritten.IsSet()) {
    int year, month, day, hour, minute, second;
    UnpackDosDate(m.DateWritten.Date, &year, &month, &day);
    UnpackDosTime(m.DateWritten.Time, &hour, &minute, &second);
    PutTwoDigits(d, month);
    PutTwoDigits(d + 3, day);
    PutTwoDigits(d + 6, year);
    PutTwoDigits(t, hour);
    PutTwoDigits(t + 3, minute);
    date->assign(d, 8);
    time->assign(t, 5);
    return;
  }
  // The DateTime text without its weekday (weekday form) or with one of
  // the two spaces before the time taken out (day form).
  char text[kStoredDateTimeWidth];
  std::size_t n = 0;
  while (n < kStoredDateTimeWidth && m.DateTime[n] != 0) {
    text[n] = static_cast<char>(m.DateTime[n]);
    ++n;
  }
  std::string_view v(text, n);
  char u[kStoredDateTimeWidth];
  std::size_t len = 0;
  if (IsDayFormDateTime(v)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == 9 && n >= 10) continue;
      u[len++] = text[i];
    }
  } else {
    for (std::size_t i = std::min<std::size_t>(4, n); i < n; ++i) u[len++] = text[i];
  }
  if (len > 0 && u[0] == ' ') u[0] = '0';
  int month = 12;
  if (len > 3) {
    std::string_view month_name(u + 3, std::min<std::size_t>(3, len - 3));
    for (int i = 1; i <= 11; ++i) {
      if (month_name == MonthNames[i]) {
        month = i;
        break;
      }
    }
  }
  // Characters first..first+count-1 (counted from 1); missing ones are spaces.
  auto chars = [&](char* to, std::size_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = first - 1 + i;
      to[i] = at < len ? u[at] : ' ';
    }
  };
  PutTwoDigits(d, month);
  chars(d + 3, 1, 2);
  chars(d + 6, 8, 2);
  chars(t, 11, 2);
  chars(t + 3, 14, 2);
  date->assign(d, 8);
  time->assign(t, 5);
}

namespace {
// The text of a fixed field, in place.
template <std::size_t N>
std::string_view FieldView(const std::array<uint8_t, N>& field) {
  std::size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return {reinterpret_cast<const char*>(field.data()), n};
}

// A name field in upper case (ASCII letters, as UpperText), through a
// buffer on the stack.
template <std::size_t M, std::size_t N>
void AssignUpper(BoundedText<M>* to, const std::array<uint8_t, N>& field) {
  char upper[N];
  const std::string_view v = FieldView(field);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  to->assign(std::string_view(upper, v.size()));
}

// Every field of h set anew, in the room h already has: the scan builds
// one header per message.
void FillMessageQwkHeader(const StoredMessage& m, std::string_view number_text,
                          uint16_t area_number, QwkHeader* h) {
  h->Number = number_text;
  AssignUpper(&h->To, m.ToName);
  AssignUpper(&h->From, m.FromName);
  h->Subject = FieldView(m.Subject);
  h->Password.clear();
  h->Blocks.clear();
  h->Active = kQwkActiveMark;
  h->Conference = area_number;
  std::string date, time;
  QwkDateTime(m, &date, &time);
  h->Date = date;
  h->Time = time;
  h->Reference = std::to_string(m.ReplyTo);
  bool is_private = (m.Attribute & kMsgPrivate) != 0;
  if (m.Attribute & kMsgReceived) {
    h->Status = is_private ? '+' : '-';
  } else {
    h->Status = is_private ? '*' : ' ';
  }
}
}  // namespace

QwkHeader MessageQwkHeader(const StoredMessage& m, std::string_view number_text,
                           uint16_t area_number) {
  QwkHeader h;
  FillMessageQwkHeader(m, number_text, area_number, &h);
  return h;
}

std::string ProducerBlockText() {
  std::string text = std::string("Produced By Tolvarn ") + VersionText +
                     " - QWK Mail Door for Opus-CBCS 1.7x, new mail for your offline reader.";
  return PadRight(text, kQwkBlockSize, ' ');
}

// ---- Packet writer ----------------------------------------------------------

uint16_t PacketCreate(std::string_view path, std::size_t capacity, PacketWriter* w) {
  *w = PacketWriter{};
  uint16_t rc = DosCreate(path, &w->Handle);
  if (rc != kDosOk) {
    w->Handle = kNoHandle;
    return rc;
  }
  w->Buffer.resize(std::max<std::size_t>(capacity, 1));
  return kDosOk;
}

namespace {
void PacketFlush(PacketWriter* w) {
  if (w->Used == 0) return;
  std::size_t written = 0;
  if (DosWrite(w->Handle, w->Buffer.data(), w->Used, &written) != kDosOk || written != w->Used) {
    RunTimeError(kFaultDiskWrite);
  }
  w->Used = 0;
}
}  // namespace

void PacketWrite(PacketWriter* w, const void* data, std::size_t n) {
  if (w->Handle == kNoHandle) RunTimeError(kFaultFileNotOpen);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (w->Used == w->Buffer.size()) PacketFlush(w);
    std::size_t room = std::min(n, w->Buffer.size() - w->Used);
    std::memcpy(w->Buffer.data() + w->Used, p, room);
    w->Used += room;
    p += room;
    n -= room;
  }
}

void PacketWriteText(PacketWriter* w, std::string_view text) {
  PacketWrite(w, text.data(), text.size());
}

void PacketClose(PacketWriter* w) {
  if (w->Handle == kNoHandle) return;
  PacketFlush(w);
  DosClose(w->Handle);
  *w = PacketWriter{};
}

bool PacketIsOpen(const PacketWriter& w) { return w.Handle != kNoHandle; }

// ---- MESSAGES.DAT ------------------------------------------------------------

void BeginMessagesFile() {
  PacketClose(&MessagesFile);
  FatalCheck(PacketCreate("MESSAGES.DAT", kMessagesBufferBytes, &MessagesFile), "DOW #2",
             "MESSAGES.DAT");
  PacketWriteText(&MessagesFile, ProducerBlockText());
  BlockNumber = 1;
}

void EndMessagesFile() { PacketClose(&MessagesFile); }

void ConvertMessage(DosHandle h, const StoredMessage& message, std::string_view number_text,
                    uint16_t area_number, FurtherPartNotice further_part,
                    std::string_view text_start, bool text_whole) {
  static QwkHeader header;  // its room is kept from message to message
  FillMessageQwkHeader(message, number_text, area_number, &header);
  const bool show_kludges =
      Config.ShowKludges && BbsUser.Privilege() >= kExcludeLiftPrivilege;
  const char line_end = static_cast<char>(Config.LineEndByte);

  PartText.clear();
  uint32_t line_count = 0;
  bool origin_seen = false;
  bool part_full = false;
  static MessageLineReader reader;
  StartLineReader(&reader, h, text_start, text_whole);
  if (Config.Qwke) {
    // The kludge block counts like text but stays whole in the first part.
    for (const std::string& kludge : LongFieldLines(message, line_end)) {
      PartText += kludge;
      ++line_count;
    }
    part_full = Config.MaxLines != kUnlimitedLines && line_count > Config.MaxLines;
  }
  static std::string line;  // its room is kept from message to message
  while (NextMessageLine(&reader, &line)) {
    if (origin_seen && !show_kludges) break;  // the rest belongs to the network
    line += line_end;
    const void* kludge_at = std::memchr(line.data(), kKludgeByte, line.size());
    if (kludge_at != nullptr) {
      std::size_t kludge =
          static_cast<std::size_t>(static_cast<const char*>(kludge_at) - line.data());
      if (kludge < 3 && !show_kludges) {
        line.clear();
      } else {
        std::string shown;
        for (char c : line) {
          if (c == static_cast<char>(kKludgeByte)) {
            shown += "^A";
          } else {
            shown += c;
          }
        }
        line = std::move(shown);
      }
    }
    if (OriginNear(line)) origin_seen = true;
    if (line.empty()) continue;
    // A full part is closed only when a further line comes: a message that
    // ends exactly at the limit gets no empty continuation part.
    if (part_full) {
      const std::string continued_to =
          std::string(1, line_end) + ">>> Continued to next message." + line_end + line_end;
      const std::string continued_from = std::string(1, line_end) +
                                         ">>> Continued from previous message." + line_end +
                                         line_end;
      PartText += continued_to;
      BlockNumber += static_cast<uint32_t>(PartPosition() / kQwkBlockSize) + 1;
      if (further_part) further_part(BlockNumber);
      FlushPart(&header);
      line_count = 0;
      PartText += continued_from;
      part_full = false;
    }
    ++line_count;
    PartText += line;
    part_full = Config.MaxLines != kUnlimitedLines && line_count > Config.MaxLines;
  }
  BlockNumber += static_cast<uint32_t>(PartPosition() / kQwkBlockSize);
  FlushPart(&header);
  DosClose(h);
}

// ---- Line reader ------------------------------------------------------------

void StartLineReader(MessageLineReader* r, DosHandle h, std::string_view text_start,
                     bool text_whole) {
  r->Handle = h;
  r->Length = std::min(text_start.size(), sizeof r->Block);
  r->Data = r->Length > 0 ? reinterpret_cast<const uint8_t*>(text_start.data()) : r->Block;
  r->Position = 0;
  r->Ended = text_whole && r->Length == text_start.size();
  r->GivenBack.clear();
}

namespace {
// Refills the block when it is used up; false at the end of the text.
bool MoreText(MessageLineReader* r) {
  if (r->Position < r->Length) return true;
  if (r->Ended) return false;
  std::size_t got = 0;
  if (DosRead(r->Handle, r->Block, sizeof r->Block, &got) != kDosOk || got == 0) {
    r->Ended = true;  // a read error ends the text like the end of the file
    return false;
  }
  r->Data = r->Block;
  r->Length = got;
  r->Position = 0;
  return true;
}

// The eight bytes as read, first byte lowest, on any host.
uint64_t LittleEndianWord(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
  return v;
}

// Bytes that end a line or are skipped; every other byte is line text.
struct SpecialBytes {
  bool Of[256] = {};
  SpecialBytes() { Of['\r'] = Of[kSoftReturn] = Of['\n'] = Of[0] = true; }
};
const SpecialBytes kSpecial;
bool Ordinary(uint8_t b) { return !kSpecial.Of[b]; }

// The length of the run of ordinary bytes at p, at most n: sixteen bytes
// at a time where the processor compares them at once, else eight at a
// time.  The lowest byte a zero test flags is always a true match (a false
// one can only follow a true one), so it is where the run ends.
std::size_t OrdinaryRun(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i soft = _mm_set1_epi8(static_cast<char>(kSoftReturn)), nul = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, soft), _mm_cmpeq_epi8(v, nul)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto any_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v = LittleEndianWord(v);
    const uint64_t special = any_zero(v) | any_zero(v ^ (kOnes * '\r')) |
                             any_zero(v ^ (kOnes * '\n')) | any_zero(v ^ (kOnes * kSoftReturn));
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
  }
  while (i < n && Ordinary(p[i])) ++i;
  return i;
}
}  // namespace

bool NextMessageLine(MessageLineReader* r, std::string* line) {
  if (r->GivenBack.empty()) {
    line->clear();
  } else {
    line->swap(r->GivenBack);
    r->GivenBack.clear();
  }
  for (;;) {
    if (!MoreText(r)) return !line->empty();
    // Take the run of ordinary bytes that still fits at once.
    const uint8_t* p = r->Data + r->Position;
    std::size_t avail = r->Length - r->Position;
    std::size_t room = kMaxLineLength - line->size();
    std::size_t n = OrdinaryRun(p, std::min(avail, room));
    line->append(reinterpret_cast<const char*>(p), n);
    r->Position += n;
    if (n == avail) continue;
    uint8_t b = p[n];
    if (b == '\r' || b == kSoftReturn) {
      ++r->Position;
      return true;
    }
    if (b == '\n' || b == 0) {
      ++r->Position;
      continue;
    }
    // The line is full and b does not fit: wrap after the last space.
    std::size_t space = line->rfind(' ');
    if (space != std::string::npos) {
      r->GivenBack = line->substr(space + 1);
      line->resize(space + 1);
    }
    return true;
  }
}
