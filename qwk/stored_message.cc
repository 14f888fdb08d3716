// The n.MSG header codec, its dates, name comparisons and file operations.
#include "qwk/stored_message.h"

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/pointers.h"
#include "text/text.h"

namespace {

// Index 0 is Sunday.
const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

const char* MonthName(int month) { return month >= 1 && month <= 12 ? MonthNames[month] : "???"; }

void Seek(DosHandle h, int64_t offset) {
  int64_t pos = 0;
  if (DosSeek(h, offset, DosSeekFrom::kStart, &pos) != kDosOk) RunTimeError(kFaultSeek);
}

// A write that reports success but stores fewer bytes is treated as a failure too.
void WriteAll(DosHandle h, const void* data, std::size_t n) {
  std::size_t written = 0;
  if (DosWrite(h, data, n, &written) != kDosOk || written != n) RunTimeError(kFaultDiskWrite);
}

// The number of bytes copied is the size of the field's own array, so the widths in StoredMessage
// decide how much of the header each copy takes.
template <std::size_t N>
void CopyIn(std::array<uint8_t, N>* field, const uint8_t* from) {
  std::memcpy(field->data(), from, N);
}

}  // namespace

// The buffer must hold the full 190 bytes. Text fields are taken over whole, including what
// follows their terminating zero, so that an encode gives the same bytes back and FieldMatch can
// compare them.
void DecodeStoredHeader(const uint8_t* b, StoredMessage* m) {
  CopyIn(&m->FromName, b + 0);
  CopyIn(&m->ToName, b + 36);
  CopyIn(&m->Subject, b + 72);
  CopyIn(&m->DateTime, b + 144);
  m->TimesRead = GetU16(b + 164);
  m->DestNode = GetU16(b + 166);
  m->OrigNode = GetU16(b + 168);
  m->Cost = GetU16(b + 170);
  m->OrigNet = GetU16(b + 172);
  m->DestNet = GetU16(b + 174);
  m->DateWritten = {GetU16(b + 176), GetU16(b + 178)};
  m->DateArrived = {GetU16(b + 180), GetU16(b + 182)};
  m->ReplyTo = GetU16(b + 184);
  m->Attribute = GetU16(b + 186);
  m->NextReply = GetU16(b + 188);
}

// Uses the same offsets as DecodeStoredHeader; a change to one has to be made in the other, or
// rewriting a header would move its fields.
void EncodeStoredHeader(const StoredMessage& m, uint8_t* b) {
  std::memcpy(b + 0, m.FromName.data(), kStoredNameWidth);
  std::memcpy(b + 36, m.ToName.data(), kStoredNameWidth);
  std::memcpy(b + 72, m.Subject.data(), kStoredSubjectWidth);
  std::memcpy(b + 144, m.DateTime.data(), kStoredDateTimeWidth);
  PutU16(b + 164, m.TimesRead);
  PutU16(b + 166, m.DestNode);
  PutU16(b + 168, m.OrigNode);
  PutU16(b + 170, m.Cost);
  PutU16(b + 172, m.OrigNet);
  PutU16(b + 174, m.DestNet);
  PutU16(b + 176, m.DateWritten.Date);
  PutU16(b + 178, m.DateWritten.Time);
  PutU16(b + 180, m.DateArrived.Date);
  PutU16(b + 182, m.DateArrived.Time);
  PutU16(b + 184, m.ReplyTo);
  PutU16(b + 186, m.Attribute);
  PutU16(b + 188, m.NextReply);
}

// Compares up to the first zero byte, or the whole text where there is none, with case
// significant. Bytes after the zero do not count, and two blank names match, so a caller for whom
// blank means nobody must check that first.
bool NameMatch(std::string_view a, std::string_view b) {
  return a.substr(0, a.find('\0')) == b.substr(0, b.find('\0'));
}

// Stricter than NameMatch: all 36 bytes count, so equal names with different bytes after the zero
// do not match.
bool FieldMatch(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kStoredNameWidth) == 0;
}

// Seven bits of years since 1980, four of month, five of day. 14 March 1995 becomes 15 * 512 + 3 *
// 32 + 14 = 7790. Years past 2107 wrap round.
uint16_t PackDosDate(int year, int month, int day) {
  return static_cast<uint16_t>((((year - 1980) & 0x7f) << 9) | ((month & 0x0f) << 5) |
                               (day & 0x1f));
}

// Seconds are kept in steps of two: 13:45:31 packs to 26624 + 1440 + 15 = 28079 and unpacks as
// 13:45:30.
uint16_t PackDosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(((hour & 0x1f) << 11) | ((minute & 0x3f) << 5) |
                               ((second / 2) & 0x1f));
}

// Nothing is checked here: a stored zero gives 1980 with month 0 and day 0.
void UnpackDosDate(uint16_t date, int* year, int* month, int* day) {
  *year = 1980 + (date >> 9);
  *month = (date >> 5) & 0x0f;
  *day = date & 0x1f;
}

void UnpackDosTime(uint16_t time, int* hour, int* minute, int* second) {
  *hour = time >> 11;
  *minute = (time >> 5) & 0x3f;
  *second = (time & 0x1f) * 2;
}

// Starts with the day and has two blanks before the time. The leading digit is what
// IsDayFormDateTime goes by to tell this form from the weekday form.
std::string DayFormDateTime(int year, int month, int day, int hour, int minute, int second) {
  return TwoDigits(day) + " " + MonthName(month) + " " + TwoDigits(year) + "  " +
         TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
}

std::string WeekdayFormDateTime(int weekday, int year, int month, int day, int hour,
                                int minute) {
  std::string d = TwoDigits(day);
  // A one-digit day is padded with a blank in this form, so "05" becomes " 5".
  if (d[0] == '0') d[0] = ' ';
  // The double remainder brings negative weekdays into range as well: -1 gives 6, Saturday.
  return std::string(kWeekdays[((weekday % 7) + 7) % 7]) + " " + d + " " + MonthName(month) +
         " " + TwoDigits(year) + " " + TwoDigits(hour) + ":" + TwoDigits(minute);
}

// Looks at the first character alone: a blank or the tens digit of a day, 0 to 3. The weekday form
// begins with a letter, and an empty text is not the day form.
bool IsDayFormDateTime(std::string_view text) {
  return !text.empty() && (text[0] == ' ' || (text[0] >= '0' && text[0] <= '3'));
}

// The directory is put in front unchanged, so it needs its closing backslash. An empty one gives
// the bare name, as linking through a held directory requires.
std::string MessageFileName(std::string_view directory, uint32_t number) {
  return std::string(directory) + std::to_string(number) + ".MSG";
}

// Asks for write access even where the caller may just read, so a read-only file comes back as an
// error code for the caller to handle.
uint16_t OpenStoredMessage(std::string_view path, DosHandle* h) {
  return DosOpen(path, DosAccess::kReadWrite, h);
}

int64_t StoredMessageSize(DosHandle h) {
  int64_t size = 0;
  if (DosFileSize(h, &size) != kDosOk) RunTimeError(kFaultSeek);
  return size;
}

// A file shorter than a header gives false and leaves the message untouched, while a read error
// ends the run. After success the position is at byte 190, where ReadStoredText picks up the text.
bool ReadStoredHeader(DosHandle h, StoredMessage* message) {
  Seek(h, 0);
  uint8_t bytes[kStoredHeaderSize];
  std::size_t got = 0;
  if (DosRead(h, bytes, sizeof bytes, &got) != kDosOk) RunTimeError(kFaultDiskRead);
  if (got < sizeof bytes) return false;
  DecodeStoredHeader(bytes, message);
  return true;
}

std::size_t ReadStoredText(DosHandle h, uint8_t* buffer, std::size_t n) {
  std::size_t got = 0;
  if (DosRead(h, buffer, n, &got) != kDosOk) RunTimeError(kFaultDiskRead);
  return got;
}

void RewriteStoredHeader(DosHandle h, const StoredMessage& message) {
  uint8_t bytes[kStoredHeaderSize];
  EncodeStoredHeader(message, bytes);
  Seek(h, 0);
  WriteAll(h, bytes, sizeof bytes);
}

// Unlike the other writers here this one reports failure through its result and does not end the
// run. The field is read again under the lock and written before the lock is dropped, so two nodes
// cannot both find it empty and both link. Reply 0 is refused because zero in the field means no
// reply.
NextReplyUpdate SetNextReplyInPlace(std::string_view path, uint16_t reply) {
  constexpr int64_t kNextReplyOffset = 188;
  DosHandle h = kNoHandle;
  if (reply == 0 || OpenStoredMessage(path, &h) != kDosOk) return NextReplyUpdate::kNotLinked;
  NextReplyUpdate result = NextReplyUpdate::kNotLinked;
  int64_t size = 0;
  int64_t pos = 0;
  uint8_t word[2] = {0, 0};
  std::size_t got = 0;
  // A lock another node holds means it is linking this message now: what
  // it finds is what this node would.
  if (DosTryLock(h) == kDosOk && DosFileSize(h, &size) == kDosOk &&
      size >= static_cast<int64_t>(kStoredHeaderSize) &&
      DosSeek(h, kNextReplyOffset, DosSeekFrom::kStart, &pos) == kDosOk &&
      DosRead(h, word, sizeof word, &got) == kDosOk && got == sizeof word) {
    if (GetU16(word) != 0) {
      result = NextReplyUpdate::kAlreadySet;
    } else {
      PutU16(word, reply);
      std::size_t written = 0;
      if (DosWriteAt(h, kNextReplyOffset, word, sizeof word, &written) == kDosOk &&
          written == sizeof word) {
        result = NextReplyUpdate::kLinked;
      }
    }
  }
  DosClose(h);  // drops the lock
  return result;
}

// Writes the attribute word and, if asked, the addressee, and leaves the other header bytes alone.
// A NextReply that another node has set since the header was read therefore survives, which
// RewriteStoredHeader would overwrite with the older value.
void RewriteStoredMark(DosHandle h, const StoredMessage& message, bool to_name) {
  uint8_t bytes[kStoredHeaderSize];
  EncodeStoredHeader(message, bytes);
  auto write_at = [&](std::size_t offset, std::size_t n) {
    std::size_t written = 0;
    if (DosWriteAt(h, static_cast<int64_t>(offset), bytes + offset, n, &written) != kDosOk ||
        written != n) {
      RunTimeError(kFaultDiskWrite);
    }
  };
  if (to_name) write_at(36, kStoredNameWidth);
  write_at(186, 2);
}

bool ProbeStoredMessage(std::string_view path, StoredMessage* message, int64_t* size) {
  DosHandle h = kNoHandle;
  if (OpenStoredMessage(path, &h) != kDosOk) return false;
  *size = StoredMessageSize(h);
  // The size is set once the file is open, even when the result is false; the size test keeps
  // short files from being read at all.
  bool ok = *size >= static_cast<int64_t>(kStoredHeaderSize) && ReadStoredHeader(h, message);
  DosClose(h);
  return ok;
}

namespace {

constexpr int kTempSlots = 256;
constexpr std::string_view kTempPrefix = "TOLVARN$.T";

// Two hex digits name the slot, so it must lie in 0 to 255: slot 31 gives "TOLVARN$.T1F".
std::string TempName(std::string_view directory, int slot) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = std::string(directory) + std::string(kTempPrefix);
  name.push_back(kHex[slot >> 4]);
  name.push_back(kHex[slot & 15]);
  return name;
}

// A temporary file of our own, held locked while it is written: the clean-up
// of another node takes only files nobody holds.
uint16_t CreateTemp(std::string_view directory, DosHandle* h, std::string* name) {
  // Stays the result when all 256 names are taken.
  uint16_t rc = kDosFileExists;
  for (int slot = 0; slot < kTempSlots; ++slot) {
    *name = TempName(directory, slot);
    rc = DosCreateNew(*name, h);
    if (rc == kDosFileExists) continue;  // another writer's, or one left over
    if (rc == kDosOk) (void)DosLock(*h);  // a file system without locks still works
    return rc;
  }
  return rc;
}

// Deletes while the file is still held: once closed, the name could pass to another writer, whose
// file would then be the one deleted.
void Discard(DosHandle h, const std::string& temp) {
  (void)DosDelete(temp);
  DosClose(h);
}

}  // namespace

// Accepts either case but insists on two hex digits: "tolvarn$.t0a" is one of ours, while
// "TOLVARN$.TMP" has the right length and fails on the M.
bool IsMessageTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 2) return false;
  std::string upper = UpperText(name);
  if (upper.compare(0, kTempPrefix.size(), kTempPrefix) != 0) return false;
  for (std::size_t i = kTempPrefix.size(); i < upper.size(); ++i) {
    char c = upper[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

namespace {
// The message written into a file without a name, which gets its number in
// one step: nothing half-written is ever seen, and nothing is left behind
// by a run that ends meanwhile.  kDosInvalidFunction where the host has no
// such files.
void Notify(const StoreNotice* notice, int32_t number) {
  if (notice != nullptr && notice->BeforeNumber != nullptr) notice->BeforeNumber(notice->Context, number);
}

uint16_t StoreUnnamed(std::string_view directory, const DosDir* held, int32_t highest,
                      std::string_view bytes, int32_t* number, const StoreNotice* notice) {
  DosHandle h = kNoHandle;
  uint16_t rc = held != nullptr ? DosCreateUnnamedIn(*held, &h) : DosCreateUnnamed(directory, &h);
  if (rc != kDosOk) return rc;
  std::size_t written = 0;
  rc = DosWrite(h, bytes.data(), bytes.size(), &written);
  if (rc == kDosOk && written != bytes.size()) rc = kDosDiskFull;
  // Numbering continues after the highest, and the increment comes before the link, so an empty
  // directory starts at 2 and a highest of 7 gives 8.
  int32_t j = highest <= 0 ? 1 : highest;
  while (rc == kDosOk) {
    if (j >= kHighestMessageNumber) {
      rc = kDosNoMoreFiles;
      break;
    }
    ++j;
    // Called before each attempt, so one message may announce several numbers when other writers
    // have taken the first ones.
    Notify(notice, j);
    rc = held != nullptr
             ? DosLinkUnnamedIn(*held, h, MessageFileName("", static_cast<uint32_t>(j)))
             : DosLinkUnnamed(h, MessageFileName(directory, static_cast<uint32_t>(j)));
    if (rc == kDosOk) {
      *number = j;
      break;
    }
    // A taken number leads to the next one; any other error ends the loop and is returned.
    if (rc == kDosFileExists) rc = kDosOk;
  }
  DosClose(h);
  return rc;
}
}  // namespace

// The number stays 0 unless a message was stored. A result of kDosInvalidFunction from the unnamed
// way leads on to a temporary file linked to its number; any other result, good or bad, is final.
uint16_t StoreNewMessage(std::string_view directory, int32_t highest, std::string_view bytes,
                         int32_t* number, const StoreNotice* notice, const DosDir* held) {
  *number = 0;
  uint16_t unnamed = StoreUnnamed(directory, held, highest, bytes, number, notice);
  if (unnamed != kDosInvalidFunction) return unnamed;
  // A clean-up elsewhere can take the temporary name in the moment before
  // it is held; the file is then written again under another.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DosHandle h = kNoHandle;
    std::string temp;
    uint16_t rc = CreateTemp(directory, &h, &temp);
    if (rc != kDosOk) return rc;
    std::size_t written = 0;
    rc = DosWrite(h, bytes.data(), bytes.size(), &written);
    if (rc == kDosOk && written != bytes.size()) rc = kDosDiskFull;
    if (rc != kDosOk) {
      Discard(h, temp);
      return rc;
    }
    int32_t j = highest <= 0 ? 1 : highest;
    rc = kDosFileExists;
    while (rc == kDosFileExists) {
      if (j >= kHighestMessageNumber) {
        rc = kDosNoMoreFiles;
        break;
      }
      ++j;
      Notify(notice, j);
      // Links the finished file to its number as a second name, which fails when the number is
      // taken, so an existing message is not overwritten.
      rc = DosLinkNew(h, temp, MessageFileName(directory, static_cast<uint32_t>(j)));
    }
    // Closes without deleting, because the temporary name may already belong to another writer.
    if (rc == kDosFileNotFound) {
      DosClose(h);  // the name is no longer ours
      continue;
    }
    Discard(h, temp);  // the message keeps its own name
    if (rc != kDosOk) return rc;
    *number = j;
    return kDosOk;
  }
  // Reached when the temporary name was lost in all four attempts.
  return kDosAccessDenied;
}

void RemoveStaleMessageTemps(std::string_view directory) {
  std::vector<DosFindEntry> found;
  if (DosFindFiles(std::string(directory) + std::string(kTempPrefix) + "??", false, &found) !=
      kDosOk) {
    return;
  }
  for (const DosFindEntry& e : found) {
    // The search pattern takes any two last characters, so the name is checked again before
    // anything is deleted.
    if (!IsMessageTempName(e.name)) continue;
    const std::string path = std::string(directory) + e.name;
    DosHandle h = kNoHandle;
    if (DosOpen(path, DosAccess::kReadWrite, &h) != kDosOk) continue;
    // Nobody holds it: its writer is gone.
    if (DosTryLock(h) == kDosOk) (void)DosDelete(path);
    DosClose(h);
  }
}
