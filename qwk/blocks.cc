// QWK header blocks, the buffered packet writer and the conversion of one
// stored message into MESSAGES.DAT parts.
#include "qwk/blocks.h"

#include <algorithm>
#include <cstring>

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

// Characters first..first+count-1 (counted from 1); missing ones are spaces.
std::string Chars(const std::string& s, std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = first - 1; i < first - 1 + count; ++i) out += i < s.size() ? s[i] : ' ';
  return out;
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

void QwkDateTime(const StoredMessage& m, std::string* date, std::string* time) {
  if (m.DateWritten.IsSet()) {
    int year, month, day, hour, minute, second;
    UnpackDosDate(m.DateWritten.Date, &year, &month, &day);
    UnpackDosTime(m.DateWritten.Time, &hour, &minute, &second);
    *date = TwoDigits(month) + "-" + TwoDigits(day) + "-" + TwoDigits(year);
    *time = TwoDigits(hour) + ":" + TwoDigits(minute);
    return;
  }
  std::string t = FieldText(m.DateTime);
  if (IsDayFormDateTime(t)) {
    if (t.size() >= 10) t.erase(9, 1);  // one of the two spaces before the time
  } else {
    t.erase(0, std::min<std::size_t>(4, t.size()));  // the weekday
  }
  if (!t.empty() && t[0] == ' ') t[0] = '0';
  std::string month_name = t.size() > 3 ? t.substr(3, 3) : std::string();
  int month = 12;
  for (int i = 1; i <= 11; ++i) {
    if (month_name == MonthNames[i]) {
      month = i;
      break;
    }
  }
  *date = TwoDigits(month) + "-" + Chars(t, 1, 2) + "-" + Chars(t, 8, 2);
  *time = Chars(t, 11, 2) + ":" + Chars(t, 14, 2);
}

QwkHeader MessageQwkHeader(const StoredMessage& m, std::string_view number_text,
                           uint16_t area_number) {
  QwkHeader h;
  h.Number = number_text;
  h.To = UpperText(FieldText(m.ToName));
  h.From = UpperText(FieldText(m.FromName));
  h.Subject = FieldText(m.Subject);
  h.Active = kQwkActiveMark;
  h.Conference = area_number;
  std::string date, time;
  QwkDateTime(m, &date, &time);
  h.Date = date;
  h.Time = time;
  h.Reference = std::to_string(m.ReplyTo);
  bool is_private = (m.Attribute & kMsgPrivate) != 0;
  if (m.Attribute & kMsgReceived) {
    h.Status = is_private ? '+' : '-';
  } else {
    h.Status = is_private ? '*' : ' ';
  }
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
  QwkHeader header = MessageQwkHeader(message, number_text, area_number);
  const bool show_kludges =
      Config.ShowKludges && BbsUser.Privilege() >= kExcludeLiftPrivilege;
  const char line_end = static_cast<char>(Config.LineEndByte);
  const std::string continued_to =
      std::string(1, line_end) + ">>> Continued to next message." + line_end + line_end;
  const std::string continued_from =
      std::string(1, line_end) + ">>> Continued from previous message." + line_end + line_end;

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
  std::string line;
  while (NextMessageLine(&reader, &line)) {
    if (origin_seen && !show_kludges) break;  // the rest belongs to the network
    line += line_end;
    std::size_t kludge = line.find(static_cast<char>(kKludgeByte));
    if (kludge != std::string::npos) {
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
    std::size_t origin = line.find("* Origin:");
    if (origin != std::string::npos && origin < 3) origin_seen = true;
    if (line.empty()) continue;
    // A full part is closed only when a further line comes: a message that
    // ends exactly at the limit gets no empty continuation part.
    if (part_full) {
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
  if (r->Length > 0) std::memcpy(r->Block, text_start.data(), r->Length);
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
  r->Length = got;
  r->Position = 0;
  return true;
}

// Bytes that end a line or are skipped; every other byte is line text.
struct SpecialBytes {
  bool Of[256] = {};
  SpecialBytes() { Of['\r'] = Of[kSoftReturn] = Of['\n'] = Of[0] = true; }
};
const SpecialBytes kSpecial;
bool Ordinary(uint8_t b) { return !kSpecial.Of[b]; }
}  // namespace

bool NextMessageLine(MessageLineReader* r, std::string* line) {
  line->swap(r->GivenBack);
  r->GivenBack.clear();
  for (;;) {
    if (!MoreText(r)) return !line->empty();
    // Take the run of ordinary bytes that still fits at once.
    const uint8_t* p = r->Block + r->Position;
    std::size_t avail = r->Length - r->Position;
    std::size_t room = kMaxLineLength - line->size();
    std::size_t n = 0;
    while (n < avail && n < room && Ordinary(p[n])) ++n;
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
