// LREAD.DAT, LASTREAD and the highest message number of an area.
#include "core/pointers.h"

#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/path_check.h"
#include "text/text.h"

namespace {

// Records are read this many at a time: one read covers most LREAD.DAT files.
constexpr std::size_t kBlockRecords = 512;

// Opens LREAD.DAT, creating it empty when it does not exist.  The exclusive
// create never empties a file another node made a moment ago.
uint16_t TryOpenLastReadFile(const std::string& path, DosHandle* h) {
  uint16_t rc = kDosFileNotFound;
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = DosOpen(path, DosAccess::kReadWrite, h);
    if (rc != kDosFileNotFound) return rc;
    rc = DosCreateNew(path, h);
    if (rc != kDosFileExists) return rc;
  }
  return rc;
}

// Finds the record of key from the start of the file.  Gives its byte
// offset, or -1 with *end at the end of the last whole record.
int64_t FindRecord(DosHandle h, uint32_t key, LastReadRecord* found, int64_t* end) {
  int64_t pos = 0;
  if (DosSeek(h, 0, DosSeekFrom::kStart, &pos) != kDosOk) RunTimeError(kFaultSeek);
  std::vector<uint8_t> block(kBlockRecords * kLastReadRecordSize);
  int64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    if (DosRead(h, block.data(), block.size(), &got) != kDosOk) RunTimeError(kFaultDiskRead);
    std::size_t whole = got / kLastReadRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
      const uint8_t* r = block.data() + i * kLastReadRecordSize;
      if (GetU32(r) == key) {
        DecodeLastRead(r, found);
        return offset + static_cast<int64_t>(i * kLastReadRecordSize);
      }
    }
    offset += static_cast<int64_t>(whole * kLastReadRecordSize);
    if (got < block.size()) break;
  }
  *end = offset;
  return -1;
}

}  // namespace

void DecodeLastRead(const uint8_t* b, LastReadRecord* r) {
  r->UserKey = GetU32(b);
  r->HighMessage = GetU16(b + 4);
  r->LastRead = GetU16(b + 6);
}

void EncodeLastRead(const LastReadRecord& r, uint8_t* b) {
  PutU32(b, r.UserKey);
  PutU16(b + 4, r.HighMessage);
  PutU16(b + 6, r.LastRead);
}

bool MessageNumberOfName(std::string_view name, int32_t* number) {
  std::string_view digits = name.substr(0, name.find('.'));
  if (digits.empty()) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > std::numeric_limits<int32_t>::max()) return false;
  }
  *number = static_cast<int32_t>(v);
  return true;
}

int32_t HighestMessageNumber(std::string_view directory) {
  // Streamed: an area of many thousand messages must not cost a list.
  int32_t highest = 0;
  (void)DosForEachFileName(
      std::string(directory) + "*.MSG",
      [](const DosFindEntry& e, void* context) {
        int32_t* best = static_cast<int32_t*>(context);
        int32_t n = 0;
        // Pointers hold 16 bits, so a larger number is no message of the
        // BBS; counted, a stray one would send the scan through millions
        // of missing numbers.
        if (MessageNumberOfName(e.name, &n) && n <= kHighestMessageNumber && n > *best) *best = n;
      },
      &highest);
  return highest;
}

uint16_t TryReadAreaPointer(std::string_view directory, const BbsUserRecord& user,
                            LastReadRecord* record, int32_t* highest) {
  DosHandle h = kNoHandle;
  uint16_t rc = TryOpenLastReadFile(std::string(directory) + "LREAD.DAT", &h);
  LastReadRecord result;
  result.UserKey = user.UserKey();
  if (rc == kDosOk) {
    int64_t end = 0;
    FindRecord(h, user.UserKey(), &result, &end);
    DosClose(h);
  }
  int32_t high = HighestMessageNumber(directory);
  if (result.LastRead > high) result.LastRead = static_cast<uint16_t>(high);
  *record = result;
  *highest = high;
  return rc;
}

void ReadAreaPointer(std::string_view directory, const BbsUserRecord& user,
                     LastReadRecord* record, int32_t* highest) {
  if (TryReadAreaPointer(directory, user, record, highest) != kDosOk) {
    RunTimeError(kFaultFileNotOpen);
  }
}

uint16_t CheckAreaPointerWritable(std::string_view directory, const BbsUserRecord& user,
                                  std::string* path) {
  *path = std::string(directory) + "LREAD.DAT";
  DosHandle h = kNoHandle;
  uint16_t rc = TryOpenLastReadFile(*path, &h);
  if (rc != kDosOk) return rc;
  DosClose(h);
  if (user.Privilege() != kSysopPrivilege) return kDosOk;
  *path = std::string(directory) + "LASTREAD";
  DosPathCheck c = DosCheckPath(*path);
  if (c.Exists ? c.IsDir || !c.Writable : !c.ParentWritable) return kDosAccessDenied;
  return kDosOk;
}

namespace {
// *write_failed tells a failed write from a file that did not open.
uint16_t StoreAreaPointer(std::string_view directory, const BbsUserRecord& user,
                          const LastReadRecord& record, bool* write_failed) {
  *write_failed = false;
  std::string dir(directory);
  DosHandle h = kNoHandle;
  uint16_t rc = TryOpenLastReadFile(dir + "LREAD.DAT", &h);
  if (rc != kDosOk) return rc;
  // Other nodes of the door append too; the lock keeps two appends apart.
  bool locked = DosLock(h) == kDosOk;
  LastReadRecord old;
  int64_t end = 0;
  int64_t at = FindRecord(h, user.UserKey(), &old, &end);
  if (at < 0) at = end;
  uint8_t bytes[kLastReadRecordSize];
  EncodeLastRead(record, bytes);
  std::size_t written = 0;
  rc = DosWriteAt(h, at, bytes, sizeof bytes, &written);
  if (rc == kDosOk && written != sizeof bytes) rc = kDosDiskFull;
  if (locked) DosUnlock(h);
  DosClose(h);
  if (rc != kDosOk) {
    *write_failed = true;
    return rc;
  }

  if (user.Privilege() != kSysopPrivilege) return kDosOk;
  std::string path = dir + "LASTREAD";
  DosHandle l = kNoHandle;
  FatalCheck(DosCreate(path, &l), "TOL #5", path);
  uint8_t word[2];
  PutU16(word, record.LastRead);
  if (DosWrite(l, word, sizeof word, &written) != kDosOk || written != sizeof word) {
    RunTimeError(kFaultDiskWrite);
  }
  DosClose(l);
  return kDosOk;
}
}  // namespace

uint16_t TryWriteAreaPointer(std::string_view directory, const BbsUserRecord& user,
                             const LastReadRecord& record) {
  bool write_failed = false;
  return StoreAreaPointer(directory, user, record, &write_failed);
}

void WriteAreaPointer(std::string_view directory, const BbsUserRecord& user,
                      const LastReadRecord& record) {
  bool write_failed = false;
  if (StoreAreaPointer(directory, user, record, &write_failed) != kDosOk) {
    RunTimeError(write_failed ? kFaultDiskWrite : kFaultFileNotOpen);
  }
}
