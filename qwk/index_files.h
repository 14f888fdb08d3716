// The small fixed records of a QWK download besides MESSAGES.DAT: the
// 5-byte index records of the area .NDX files and PERSONAL.NDX, and the
// 88-byte records of TOLVARN$.PTR that carry each scanned area's new
// lastread pointer until the packet has been delivered.
#ifndef TOLVARN_QWK_INDEX_FILES_H_
#define TOLVARN_QWK_INDEX_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/pointers.h"
#include "text/text.h"

// Index record: 0 header block number as an MSBIN single (4, low byte
// first), 4 area number, low 8 bits (1).
constexpr std::size_t kIndexRecordSize = 5;
void EncodeIndexRecord(uint32_t header_block, uint16_t area_number, uint8_t* record);

// "005.NDX" for area 5, "042.NDX", "1234.NDX": at least three digits.
std::string IndexFileName(uint16_t area_number);

// Pointer record: 0 the area directory as a length-prefixed text (80: the
// length byte and up to 79 characters, the rest NUL), 80 the caller's
// LREAD.DAT record (8).
constexpr std::size_t kPointerRecordSize = 88;
constexpr std::size_t kPointerDirectoryField = 80;
struct AreaPointerRecord {
  PathText Directory;
  LastReadRecord Pointer;
};
void EncodePointerRecord(const AreaPointerRecord& record, uint8_t* bytes);
// A length byte above 79 is taken as 79.
void DecodePointerRecord(const uint8_t* bytes, AreaPointerRecord* record);

// TOLVARN$.SWP\TOLVARN$.PTR, relative to the work directory.
std::string PointerFileName();

#endif  // TOLVARN_QWK_INDEX_FILES_H_
