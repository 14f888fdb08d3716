// TOLVARN.DAT: finding, loading and saving the caller's chain of records.
#include "ui/door_user.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/settings.h"

DoorUserState DoorUser;

namespace {

using DoorRecord = std::array<uint8_t, kDoorRecordSize>;

// Records read at a time while looking for the caller's first record.
constexpr int32_t kScanBlock = 64;

int64_t RecordOffset(int32_t n) { return static_cast<int64_t>(n) * kDoorRecordSize; }

int32_t FileRecords() {
  int64_t size = 0;
  if (DosFileSize(DoorUser.Handle, &size) != kDosOk) RunTimeError(kFaultSeek);
  return static_cast<int32_t>(size / static_cast<int64_t>(kDoorRecordSize));
}

void SeekRecord(int32_t n) {
  int64_t pos = 0;
  if (DosSeek(DoorUser.Handle, RecordOffset(n), DosSeekFrom::kStart, &pos) != kDosOk) {
    RunTimeError(kFaultSeek);
  }
}

void ReadRecord(int32_t n, DoorRecord* r) {
  SeekRecord(n);
  std::size_t got = 0;
  if (DosRead(DoorUser.Handle, r->data(), r->size(), &got) != kDosOk || got != r->size()) {
    RunTimeError(kFaultDiskRead);
  }
}

void WriteRecord(int32_t n, const DoorRecord& r) {
  SeekRecord(n);
  std::size_t written = 0;
  if (DosWrite(DoorUser.Handle, r.data(), r.size(), &written) != kDosOk ||
      written != r.size()) {
    RunTimeError(kFaultDiskWrite);
  }
}

std::size_t ChunkLength(int k) { return k == kDoorChunks - 1 ? kLastChunkBytes : kChunkBytes; }

// Chunk k of the live bitmap into a record (chunk 25's spare bytes as 0).
void PutChunk(int k, DoorRecord* r) {
  std::memset(r->data() + kDoorAreaBits, 0, kChunkBytes);
  std::memcpy(r->data() + kDoorAreaBits, DoorUser.SelectedAreas.data() + k * kChunkBytes,
              ChunkLength(k));
}

// A record's bits into the live bitmap at the chunk it names.
bool TakeChunk(const DoorRecord& r) {
  int k = r[kDoorChunk];
  if (k >= kDoorChunks) return false;
  std::memcpy(DoorUser.SelectedAreas.data() + k * kChunkBytes, r.data() + kDoorAreaBits,
              ChunkLength(k));
  return true;
}

bool ChunkHasBits(int k) {
  const uint8_t* p = DoorUser.SelectedAreas.data() + k * kChunkBytes;
  return std::any_of(p, p + ChunkLength(k), [](uint8_t b) { return b != 0; });
}

int32_t NextOf(const DoorRecord& r) { return static_cast<int32_t>(GetU32(r.data() + kDoorNext)); }
void SetNext(DoorRecord* r, int32_t n) { PutU32(r->data() + kDoorNext, static_cast<uint32_t>(n)); }

void MarkChunk(int k, int32_t record) {
  DoorUser.ChunksStored |= 1u << k;
  DoorUser.ChunkRecord[k] = record;
}

// Held while the file length is read and the record at that length written,
// so two nodes appending at once never take the same record number.
struct AppendLock {
  bool locked;
  AppendLock() : locked(DosLock(DoorUser.Handle) == kDosOk) {}
  ~AppendLock() {
    if (locked) DosUnlock(DoorUser.Handle);
  }
};

// The first record of the caller in file order, or -1.
int32_t FindFirstRecord(uint32_t key, int32_t records) {
  std::vector<uint8_t> block(kScanBlock * kDoorRecordSize);
  for (int32_t start = 0; start < records; start += kScanBlock) {
    int32_t count = std::min(kScanBlock, records - start);
    SeekRecord(start);
    std::size_t want = static_cast<std::size_t>(count) * kDoorRecordSize;
    std::size_t got = 0;
    if (DosRead(DoorUser.Handle, block.data(), want, &got) != kDosOk || got != want) {
      RunTimeError(kFaultDiskRead);
    }
    for (int32_t i = 0; i < count; ++i) {
      if (GetU32(block.data() + i * kDoorRecordSize) == key) return start + i;
    }
  }
  return -1;
}

void FollowChain(int32_t records) {
  std::vector<bool> seen(static_cast<std::size_t>(records), false);
  seen[DoorUser.FirstRecord] = true;
  DoorRecord r = DoorUser.Record;
  int32_t current = DoorUser.FirstRecord;
  for (;;) {
    int32_t next = NextOf(r);
    // The chain ends at -1, when the record just read was the file's last,
    // at a link outside the file, at the first record met twice and at a
    // record of another caller.
    if (next < 0 || current + 1 >= records || next >= records) break;
    if (seen[next]) break;
    seen[next] = true;
    ReadRecord(next, &r);
    // Every record of a chain is a copy of the caller's own.  A link into
    // another caller's record is broken: following it, the save would
    // overwrite that caller's options and areas.
    if (GetU32(r.data() + kDoorUserKey) != BbsUser.UserKey()) break;
    if (TakeChunk(r)) MarkChunk(r[kDoorChunk], next);
    DoorUser.LastRecord = next;
    current = next;
  }
}

void ApplyOverrides() {
  uint8_t& o = DoorUser.Options;
  if (Config.ExcludeAlias) ClearBit8(o, kOptionAlias);
  if (Config.ForceBulletins) SetBit8(o, kOptionBulletins);
  if (Config.ForceNews) SetBit8(o, kOptionNews);
  if (Config.ForceWelcome) SetBit8(o, kOptionWelcome);
  if (Config.ForceGoodbye) SetBit8(o, kOptionGoodbye);
  if (Config.ForceNewFiles) SetBit8(o, kOptionNewFiles);
  if (Config.ForceReplies) SetBit8(o, kOptionOwnReplies);
}

// A fresh first record of this caller.
void BlankRecord() {
  DoorUser.Record.fill(0);
  PutU32(DoorUser.Record.data() + kDoorUserKey, BbsUser.UserKey());
  std::memcpy(DoorUser.Record.data() + kDoorUserName, BbsUser.Raw.data(), kUserNameWidth);
}

void AppendChunk(int k) {
  AppendLock lock;
  int32_t at = FileRecords();
  DoorRecord last;
  ReadRecord(DoorUser.LastRecord, &last);
  last[kDoorOptions] = DoorUser.Options;
  SetNext(&last, at);
  WriteRecord(DoorUser.LastRecord, last);
  DoorRecord added = last;
  PutChunk(k, &added);
  SetNext(&added, -1);
  added[kDoorChunk] = static_cast<uint8_t>(k);
  WriteRecord(at, added);
  MarkChunk(k, at);
  DoorUser.LastRecord = at;
}

}  // namespace

std::string DoorUserPath() { return Config.DataDir + "TOLVARN.DAT"; }

void LoadDoorUser() {
  CloseDoorUser();
  DoorUser = DoorUserState{};
  DoorUser.Path = DoorUserPath();
  uint16_t rc = kDosOk;
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = DosOpen(DoorUser.Path, DosAccess::kReadWrite, &DoorUser.Handle);
    if (rc != kDosFileNotFound) break;
    rc = DosCreateNew(DoorUser.Path, &DoorUser.Handle);
    if (rc != kDosFileExists) break;  // another node created it: open that one
  }
  FatalCheck(rc, "USE #2", DoorUser.Path);

  int32_t records = FileRecords();
  int32_t first = FindFirstRecord(BbsUser.UserKey(), records);
  if (first >= 0) {
    DoorUser.IsKnown = true;
    DoorUser.FirstRecord = first;
    ReadRecord(first, &DoorUser.Record);
    DoorUser.Options = DoorUser.Record[kDoorOptions];
    MarkChunk(0, first);
    DoorUser.LastRecord = first;
    TakeChunk(DoorUser.Record);
    FollowChain(records);
    ReadRecord(first, &DoorUser.Record);
  } else {
    DoorUser.FirstRecord = records;
    DoorUser.LastRecord = records;
    DoorUser.Options = 0;
    BlankRecord();
  }
  ApplyOverrides();
}

void InitNewDoorUser() {
  BlankRecord();
  DoorUser.Record[kDoorCompressor] = 1;
  DoorUser.Record[kDoorProtocol] = 1;
  SetBit8(DoorUser.Options, kOptionNovice);
}

void SaveDoorUser() {
  if (DoorUser.Handle == kNoHandle) RunTimeError(kFaultFileNotOpen);
  if (!DoorUser.IsKnown) {
    DoorRecord& r = DoorUser.Record;
    r[kDoorOptions] = DoorUser.Options;
    PutChunk(0, &r);
    SetNext(&r, -1);
    r[kDoorChunk] = 0;
    AppendLock lock;
    // Another node may have appended since the load: take the length now.
    DoorUser.FirstRecord = FileRecords();
    DoorUser.LastRecord = DoorUser.FirstRecord;
    MarkChunk(0, DoorUser.FirstRecord);
    WriteRecord(DoorUser.FirstRecord, r);
  } else {
    WriteRecord(DoorUser.FirstRecord, DoorUser.Record);
  }
  DoorUser.IsKnown = true;

  for (int k = 0; k < kDoorChunks; ++k) {
    if (DoorUser.ChunksStored & (1u << k)) {
      DoorRecord r;
      ReadRecord(DoorUser.ChunkRecord[k], &r);
      r[kDoorOptions] = DoorUser.Options;
      PutChunk(k, &r);
      WriteRecord(DoorUser.ChunkRecord[k], r);
    } else if (k > 0 && ChunkHasBits(k)) {
      AppendChunk(k);
    }
  }
  ReadRecord(DoorUser.FirstRecord, &DoorUser.Record);
  DoorUser.Record[kDoorOptions] = DoorUser.Options;
}

void CloseDoorUser() {
  if (DoorUser.Handle != kNoHandle) DosClose(DoorUser.Handle);
  DoorUser.Handle = kNoHandle;
}

bool IsKnown() { return DoorUser.IsKnown; }

bool AreaSelected(uint32_t n) { return AreaInBitmap(DoorUser.SelectedAreas, n); }
void SelectArea(uint32_t n) { AddAreaToBitmap(DoorUser.SelectedAreas, n); }
void DeselectArea(uint32_t n) {
  if (n < kAreaBitmapBytes * 8) ClearBit8(DoorUser.SelectedAreas[n / 8], n % 8);
}
void FlipAreaSelection(uint32_t n) {
  if (n < kAreaBitmapBytes * 8) ToggleBit8(DoorUser.SelectedAreas[n / 8], n % 8);
}

bool OptionSet(int bit) { return TestBit8(DoorUser.Options, bit); }
void SetOption(int bit, bool on) {
  if (on) {
    SetBit8(DoorUser.Options, bit);
  } else {
    ClearBit8(DoorUser.Options, bit);
  }
}

uint8_t DoorProtocol() { return DoorUser.Record[kDoorProtocol]; }
void SetDoorProtocol(uint8_t n) { DoorUser.Record[kDoorProtocol] = n; }
uint8_t DoorCompressor() { return DoorUser.Record[kDoorCompressor]; }
void SetDoorCompressor(uint8_t n) { DoorUser.Record[kDoorCompressor] = n; }
int ChosenProtocol() {
  int p = DoorProtocol();
  return p >= 1 && p <= Config.ProtocolCount ? p : 0;
}
int ChosenCompressor() {
  int c = DoorCompressor();
  return c >= 1 && c <= Config.CompressorCount ? c : 0;
}

uint16_t ToggleCount() { return GetU16(DoorUser.Record.data() + kDoorToggleCount); }
void CountToggle() {
  PutU16(DoorUser.Record.data() + kDoorToggleCount, static_cast<uint16_t>(ToggleCount() + 1));
}
