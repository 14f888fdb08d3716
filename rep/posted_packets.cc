// The record of posted reply packets: lookup, claim and progress.
#include "rep/posted_packets.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "text/text.h"

namespace {

using Record = uint8_t[kPostedRecordSize];

// Record 17 begins at byte 17 * 64 = 1088. The offset serves both the file and the buffer of
// ReadRecords, which is filled from the file's first byte.
int64_t Offset(int32_t record) { return static_cast<int64_t>(record) * kPostedRecordSize; }

// One call: the count of handled replies is written after every reply.
bool WriteAt(DosHandle h, int64_t offset, const void* data, std::size_t n) {
  std::size_t written = 0;
  return DosWriteAt(h, offset, data, n, &written) == kDosOk && written == n;
}

void LogUnusable(const std::string& what, uint16_t code) {
  LogLine('!', "Posted-packet file " + PostedPacketsPath() + " " + what + " (Error #" +
                   WordToText(code) + "), packets sent twice are not caught");
}

uint16_t OpenOrMake(const std::string& path, DosHandle* h) {
  uint16_t code = DosOpen(path, DosAccess::kReadWrite, h);
  // Success and every error but "not found" end here; creating is tried only for a missing file.
  if (code != kDosFileNotFound) return code;
  code = DosCreateNew(path, h);
  // Another node made it meanwhile.
  if (code == kDosFileExists) code = DosOpen(path, DosAccess::kReadWrite, h);
  return code;
}

// The records of the file; a cut last record is left out.
bool ReadRecords(DosHandle h, std::vector<uint8_t>* bytes) {
  bytes->clear();
  int64_t pos = 0;
  if (DosSeek(h, 0, DosSeekFrom::kStart, &pos) != kDosOk) return false;
  // Room for what the file holds (it is locked), never past the capacity.
  std::size_t most = static_cast<std::size_t>(kPostedCapacity) * kPostedRecordSize;
  int64_t size = 0;
  if (DosFileSize(h, &size) != kDosOk) return false;
  if (size >= 0 && static_cast<uint64_t>(size) < most) most = static_cast<std::size_t>(size);
  bytes->resize(most);
  std::size_t have = 0;
  while (have < most) {
    std::size_t got = 0;
    if (DosRead(h, bytes->data() + have, most - have, &got) != kDosOk) return false;
    if (got == 0) break;
    have += got;
  }
  bytes->resize(have - have % kPostedRecordSize);
  return true;
}

// Numbers the used records 1, 2, ... in their order (by sequence, then by
// place), in bytes and in the file; the newest number.  For a sequence at
// the top of its range (a damaged record, or four thousand million
// packets), where the next number would wrap to the oldest.
bool Renumber(DosHandle h, std::vector<uint8_t>* bytes, uint32_t* newest) {
  std::vector<std::pair<uint32_t, int32_t>> used;
  const int32_t count = static_cast<int32_t>(bytes->size() / kPostedRecordSize);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* r = bytes->data() + Offset(i);
    if (r[kPostedState] == kPostedInPart || r[kPostedState] == kPostedWhole) {
      used.emplace_back(GetU32(r + kPostedSequence), i);
    }
  }
  std::sort(used.begin(), used.end());
  uint32_t next = 0;
  for (const auto& u : used) {
    uint8_t* field = bytes->data() + Offset(u.second) + kPostedSequence;
    PutU32(field, ++next);
    if (!WriteAt(h, Offset(u.second) + kPostedSequence, field, 4)) return false;
  }
  *newest = next;
  return true;
}

}  // namespace

std::string PostedPacketsPath() { return Config.DataDir + "TOLVARN.RPH"; }

bool BeginPostedPacket(const Sha256Digest& digest, uint32_t user_key, PostedPacket* p) {
  *p = PostedPacket{};
  DosHandle h = kNoHandle;
  uint16_t code = OpenOrMake(PostedPacketsPath(), &h);
  if (code != kDosOk) {
    LogUnusable("cannot be opened", code);
    return false;
  }
  code = DosLock(h);
  std::vector<uint8_t> bytes;
  if (code != kDosOk || !ReadRecords(h, &bytes)) {
    LogUnusable(code != kDosOk ? "cannot be locked" : "cannot be read",
                code != kDosOk ? code : static_cast<uint16_t>(kDosReadFault));
    DosClose(h);
    return false;
  }

  const int32_t count = static_cast<int32_t>(bytes.size() / kPostedRecordSize);
  int32_t match = -1, free_slot = -1, own_oldest = -1, oldest = -1, own = 0;
  uint32_t newest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* r = bytes.data() + Offset(i);
    uint8_t state = r[kPostedState];
    uint32_t sequence = GetU32(r + kPostedSequence);
    bool used = state == kPostedInPart || state == kPostedWhole;
    if (!used) {
      if (free_slot < 0) free_slot = i;
      continue;
    }
    if (sequence > newest) newest = sequence;
    auto older = [&](int32_t than) {
      return than < 0 || sequence < GetU32(bytes.data() + Offset(than) + kPostedSequence);
    };
    if (older(oldest)) oldest = i;
    if (GetU32(r + kPostedUserKey) != user_key) continue;
    ++own;
    if (older(own_oldest)) own_oldest = i;
    if (std::memcmp(r + kPostedDigest, digest.data(), kSha256Size) == 0) match = i;
  }

  if (newest == UINT32_MAX && !Renumber(h, &bytes, &newest)) {
    LogUnusable("cannot be written", kDosWriteFault);
    DosClose(h);
    return false;
  }

  Record record = {};
  if (match >= 0) {
    const uint8_t* r = bytes.data() + Offset(match);
    p->Before = static_cast<PostedState>(r[kPostedState]);
    p->Handled = GetU32(r + kPostedHandled);
    if (p->Before == kPostedWhole) {
      DosClose(h);  // releases the lock
      return true;
    }
    p->Record = match;
    // Kept as it is until this import has looked at it: it may end too.
    p->InFlight = static_cast<int32_t>(GetU32(r + kPostedInFlight));
    if (p->InFlight < 0) p->InFlight = 0;
    std::memcpy(p->InFlightTag.data(), r + kPostedInFlightTag, kPostedTagSize);
    PutU32(record + kPostedInFlight, static_cast<uint32_t>(p->InFlight));
    std::memcpy(record + kPostedInFlightTag, p->InFlightTag.data(), kPostedTagSize);
  } else if (own >= kPostedPerCaller) {
    p->Record = own_oldest;
  } else if (free_slot >= 0) {
    p->Record = free_slot;
  } else if (count < kPostedCapacity) {
    p->Record = count;
  } else {
    p->Record = oldest;
  }
  PutU32(record + kPostedUserKey, user_key);
  record[kPostedState] = kPostedInPart;
  PutU32(record + kPostedHandled, p->Handled);
  PutU32(record + kPostedSequence, newest + 1);
  std::memcpy(record + kPostedDigest, digest.data(), kSha256Size);
  if (!WriteAt(h, Offset(p->Record), record, sizeof record)) {
    LogUnusable("cannot be written", kDosWriteFault);
    DosClose(h);
    *p = PostedPacket{};
    return false;
  }
  (void)DosUnlock(h);
  std::memcpy(p->Bytes, record, sizeof record);
  p->Handle = h;
  return true;
}

PostedTag PostedMessageTag(std::string_view bytes) {
  Sha256 sha;
  Sha256Start(&sha);
  Sha256Add(&sha, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const Sha256Digest digest = Sha256Finish(&sha);
  PostedTag tag;
  std::memcpy(tag.data(), digest.data(), kPostedTagSize);
  return tag;
}

void NoteReplyInFlight(PostedPacket* p, uint32_t handled, int32_t number, const PostedTag& tag) {
  if (p->Handle == kNoHandle) return;
  p->Handled = handled;
  p->InFlight = number;
  p->InFlightTag = tag;
  PutU32(p->Bytes + kPostedHandled, handled);
  PutU32(p->Bytes + kPostedInFlight, static_cast<uint32_t>(number));
  std::memcpy(p->Bytes + kPostedInFlightTag, tag.data(), kPostedTagSize);
  // The count and the reply in flight in one write: a record never counts
  // a reply it does not also name, nor names one it has counted.
  if (!WriteAt(p->Handle, Offset(p->Record) + kPostedHandled, p->Bytes + kPostedHandled,
               kPostedRecordSize - kPostedHandled)) {
    LogUnusable("cannot be written", kDosWriteFault);
    DosClose(p->Handle);
    p->Handle = kNoHandle;
  }
}

void NotePostedReplies(PostedPacket* p, uint32_t handled) {
  NoteReplyInFlight(p, handled, 0, PostedTag{});
}

void EndPostedPacket(PostedPacket* p, uint32_t handled) {
  if (p->Handle == kNoHandle) return;
  p->Bytes[kPostedState] = kPostedWhole;
  PutU32(p->Bytes + kPostedHandled, handled);
  PutU32(p->Bytes + kPostedInFlight, 0);
  std::memset(p->Bytes + kPostedInFlightTag, 0, kPostedTagSize);
  if (!WriteAt(p->Handle, Offset(p->Record) + kPostedState, p->Bytes + kPostedState,
               kPostedRecordSize - kPostedState)) {
    LogUnusable("cannot be written", kDosWriteFault);
  }
  DosClose(p->Handle);
  p->Handle = kNoHandle;
}
