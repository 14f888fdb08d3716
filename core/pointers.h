// The message-area pointer files: LREAD.DAT (one 8-byte record per caller)
// and the sysop's LASTREAD in each area directory, and the highest message
// number of an area taken from its n.MSG file names.
#ifndef TOLVARN_CORE_POINTERS_H_
#define TOLVARN_CORE_POINTERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/opus_files.h"

constexpr std::size_t kLastReadRecordSize = 8;

// One LREAD.DAT record: offset 0 user key (4), 4 HighMessage (2),
// 6 LastRead (2).
struct LastReadRecord {
  uint32_t UserKey = 0;
  uint16_t HighMessage = 0;
  uint16_t LastRead = 0;
};

// The kLastReadRecordSize bytes of one record, field by field; never fail.
void DecodeLastRead(const uint8_t* bytes, LastReadRecord* record);
void EncodeLastRead(const LastReadRecord& record, uint8_t* bytes);

// The largest number a message can have: LREAD.DAT holds 16 bits.
constexpr int32_t kHighestMessageNumber = 65535;

// The message number of a file name: its part before the first "." must be
// decimal digits only (leading zeros allowed) and fit in 31 bits.
bool MessageNumberOfName(std::string_view name, int32_t* number);

// The largest message number among directory + "*.MSG" (names that are a
// decimal number up to kHighestMessageNumber before their first "."; others
// count as 0).  0 for none.
int32_t HighestMessageNumber(std::string_view directory);

// The caller's record in directory + "LREAD.DAT" (created empty when
// missing), or (user key, 0, 0); LastRead is cut to the highest message
// number, which goes to *highest.  I/O errors on LREAD.DAT end the run.
void ReadAreaPointer(std::string_view directory, const BbsUserRecord& user,
                     LastReadRecord* record, int32_t* highest);

// As ReadAreaPointer, but an LREAD.DAT that can be neither opened nor
// created gives its DOS code (with *record (user key, 0, 0) and *highest
// still found) instead of ending the run.
[[nodiscard]] uint16_t TryReadAreaPointer(std::string_view directory, const BbsUserRecord& user,
                                          LastReadRecord* record, int32_t* highest);

// Whether the caller's pointer of the area could be stored, without
// writing anything: LREAD.DAT opens for writing (it is made, empty, when
// missing, as a read does) and, for the sysop, LASTREAD may be written or
// made.  0, or the DOS code with *path naming the file that cannot be.
[[nodiscard]] uint16_t CheckAreaPointerWritable(std::string_view directory,
                                                const BbsUserRecord& user, std::string* path);

// Stores record in place of the caller's own record, or appends it; for the
// sysop (privilege 208 exactly) also replaces LASTREAD ("TOL #5").
void WriteAreaPointer(std::string_view directory, const BbsUserRecord& user,
                      const LastReadRecord& record);
// As WriteAreaPointer, but an LREAD.DAT that cannot be opened, read or
// written gives its DOS code instead of ending the run (nothing written).
[[nodiscard]] uint16_t TryWriteAreaPointer(std::string_view directory, const BbsUserRecord& user,
                                           const LastReadRecord& record);

#endif  // TOLVARN_CORE_POINTERS_H_
