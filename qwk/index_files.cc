// Index and pointer records of a QWK download.
#include "qwk/index_files.h"

#include <algorithm>
#include <cstring>

#include "core/external_programs.h"

// Turns the values of a download into the bytes of its small files and names those files. Pointer
// records are also read back, so their encoder and decoder must keep the same layout.
void EncodeIndexRecord(uint32_t header_block, uint16_t area_number, uint8_t* record) {
  std::array<uint8_t, 4> msbin = LongToMsbin(static_cast<int32_t>(header_block));
  std::memcpy(record, msbin.data(), msbin.size());
  // Only the low byte fits: area 300 is stored as 44.
  record[4] = static_cast<uint8_t>(area_number & 0xff);
}

std::string IndexFileName(uint16_t area_number) {
  // The width grows with the number: 5 is padded to "005", while 1234 keeps its four digits.
  return PadLeft(WordToText(area_number), std::max<std::size_t>(3, WordToText(area_number).size()),
                 '0') +
         ".NDX";
}

void EncodePointerRecord(const AreaPointerRecord& r, uint8_t* bytes) {
  std::memset(bytes, 0, kPointerRecordSize);
  const std::string& dir = r.Directory.str();
  bytes[0] = static_cast<uint8_t>(dir.size());
  std::memcpy(bytes + 1, dir.data(), dir.size());
  EncodeLastRead(r.Pointer, bytes + kPointerDirectoryField);
}

void DecodePointerRecord(const uint8_t* bytes, AreaPointerRecord* r) {
  std::size_t length = std::min<std::size_t>(bytes[0], kPointerDirectoryField - 1);
  r->Directory = std::string(reinterpret_cast<const char*>(bytes + 1), length);
  DecodeLastRead(bytes + kPointerDirectoryField, &r->Pointer);
}

std::string PointerFileName() { return std::string(kSwapDirName) + "\\" + kPointerFileName; }
