// Stored messages: one n.MSG file per message in an area directory, a
// 190-byte FidoNet header followed by the text.  Decoding and encoding of
// the header, its date forms, the two ways names are compared, and the file
// operations the packet builder and the reply importer share.
#ifndef TOLVARN_QWK_STORED_MESSAGE_H_
#define TOLVARN_QWK_STORED_MESSAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pointers.h"

#include "platform/dos_files.h"

constexpr std::size_t kStoredHeaderSize = 190;
constexpr std::size_t kStoredNameWidth = 36;
constexpr std::size_t kStoredSubjectWidth = 72;
constexpr std::size_t kStoredDateTimeWidth = 20;

// Attribute bits the door uses; the others are carried unchanged.
enum StoredAttribute : uint16_t {
  kMsgPrivate = 0x0001,
  kMsgReceived = 0x0004,
  kMsgLocal = 0x0100,
  kMsgReturnReceipt = 0x1000,
};

// A packed DOS date and time; both 0 means not set.
struct DosDateTime {
  uint16_t Date = 0;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
  uint16_t Time = 0;  // bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
  bool IsSet() const { return Date != 0 || Time != 0; }
};

// The header.  Text fields keep all their bytes (what follows the NUL is
// carried and takes part in a field match).
//   0 FromName 36, 36 ToName 36, 72 Subject 72, 144 DateTime 20,
//   164 TimesRead, 166 DestNode, 168 OrigNode, 170 Cost, 172 OrigNet,
//   174 DestNet, 176 DateWritten 4, 180 DateArrived 4, 184 ReplyTo,
//   186 Attribute, 188 NextReply.
struct StoredMessage {
  std::array<uint8_t, kStoredNameWidth> FromName{};
  std::array<uint8_t, kStoredNameWidth> ToName{};
  std::array<uint8_t, kStoredSubjectWidth> Subject{};
  std::array<uint8_t, kStoredDateTimeWidth> DateTime{};
  uint16_t TimesRead = 0;
  uint16_t DestNode = 0;
  uint16_t OrigNode = 0;
  uint16_t Cost = 0;
  uint16_t OrigNet = 0;
  uint16_t DestNet = 0;
  DosDateTime DateWritten;
  DosDateTime DateArrived;
  uint16_t ReplyTo = 0;
  uint16_t Attribute = 0;
  uint16_t NextReply = 0;
};

// The kStoredHeaderSize bytes of an n.MSG header, field by field; never fail.
void DecodeStoredHeader(const uint8_t* bytes, StoredMessage* message);
void EncodeStoredHeader(const StoredMessage& message, uint8_t* bytes);

// The text of a fixed field: the bytes before its first NUL (all of them
// when there is none).
template <std::size_t N>
std::string FieldText(const std::array<uint8_t, N>& field) {
  std::size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}
// Stores text NUL-filled into the field, cut to the field's width.
template <std::size_t N>
void SetFieldText(std::array<uint8_t, N>* field, std::string_view text) {
  field->fill(0);
  for (std::size_t i = 0; i < N && i < text.size(); ++i) (*field)[i] = static_cast<uint8_t>(text[i]);
}

// Name match: equal as texts, each cut at its first NUL, case included.
bool NameMatch(std::string_view a, std::string_view b);
// Field match: all 36 bytes of both name fields equal.
bool FieldMatch(const uint8_t* a, const uint8_t* b);

// Packed DOS dates and times.  Years 1980-2107; out-of-range parts are
// masked to their bit fields.
uint16_t PackDosDate(int year, int month, int day);
uint16_t PackDosTime(int hour, int minute, int second);
void UnpackDosDate(uint16_t date, int* year, int* month, int* day);
void UnpackDosTime(uint16_t time, int* hour, int* minute, int* second);

// DateTime forms.  Day form: "DD Mon YY  HH:MM:SS"; weekday form:
// "Www DD Mon YY HH:MM" (DD with a leading space).  weekday 0 = Sunday.
std::string DayFormDateTime(int year, int month, int day, int hour, int minute, int second);
std::string WeekdayFormDateTime(int weekday, int year, int month, int day, int hour, int minute);
// True when the text is in the day form (first character a space or 0-3).
bool IsDayFormDateTime(std::string_view text);

// directory + number + ".MSG" (directory ends with "\").
std::string MessageFileName(std::string_view directory, uint32_t number);

// Opens an existing message for reading and writing, shared.  A failure
// means the message does not exist.
[[nodiscard]] uint16_t OpenStoredMessage(std::string_view path, DosHandle* h);
// Size of the open file in bytes.
int64_t StoredMessageSize(DosHandle h);
// Reads the header from byte 0; false when the file is shorter than 190
// bytes (not a message).  The file is then positioned at the text.
bool ReadStoredHeader(DosHandle h, StoredMessage* message);
// Reads up to n text bytes from the current position; 0 at the end.
std::size_t ReadStoredText(DosHandle h, uint8_t* buffer, std::size_t n);
// Writes the header at byte 0, leaving the text alone.
void RewriteStoredHeader(DosHandle h, const StoredMessage& message);
// Writes the Attribute word of message in place, and its ToName too when
// to_name is set; the other fields on disk, which another node may be
// changing meanwhile (a NextReply being linked), are left as they are.
// The file position does not move.
void RewriteStoredMark(DosHandle h, const StoredMessage& message, bool to_name);
// How SetNextReplyInPlace ended.
enum class NextReplyUpdate {
  kLinked,      // NextReply was 0 and now holds the reply's number
  kAlreadySet,  // NextReply held a number, left alone
  kNotLinked,   // no message there, not writable, or another writer holds it
};
// Sets NextReply of the message at path to reply when it holds 0, writing
// those two bytes only, under a lock taken without waiting: the check and
// the write cannot interleave with another node's, and a file shorter than
// a header (being written by someone else) is not touched.
NextReplyUpdate SetNextReplyInPlace(std::string_view path, uint16_t reply);
// Opens path, gives its size and header, closes it.  False when it cannot
// be opened or is shorter than 190 bytes.
bool ProbeStoredMessage(std::string_view path, StoredMessage* message, int64_t* size);

// Stores a whole new message (header and text in bytes) under the first
// free number above highest (above 1 when highest is 0), at most
// kHighestMessageNumber (core/pointers.h): an area with no number left gives
// kDosNoMoreFiles, with nothing stored.  The bytes are
// written under a temporary name (TOLVARN$.Tnn, no message name) and only
// then given the number, which never replaces a file: no reader on any node
// sees a part, and a number another node took meanwhile is passed over.
// On success *number holds the number; on failure nothing is left behind
// and the DOS code is returned.
// A writer that must know which number a message is about to get (the
// record of posted packets) is told before each attempt to give it one.
struct StoreNotice {
  void (*BeforeNumber)(void* context, int32_t number) = nullptr;
  void* Context = nullptr;
};
// held, when given, is the directory already opened (DosDirOpen): the
// message is then made and named relative to it, with no path mapped.
[[nodiscard]] uint16_t StoreNewMessage(std::string_view directory, int32_t highest,
                                       std::string_view bytes, int32_t* number,
                                       const StoreNotice* notice = nullptr,
                                       const DosDir* held = nullptr);
// True for the temporary names StoreNewMessage uses (any case).
bool IsMessageTempName(std::string_view name);
// Removes the temporary files that a writer killed meanwhile left in the
// directory; one a live writer holds is left alone.
void RemoveStaleMessageTemps(std::string_view directory);

#endif  // TOLVARN_QWK_STORED_MESSAGE_H_
