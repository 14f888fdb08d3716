// TOLVARN.RPH read and updated from whatever the file holds (the input,
// after one byte of knobs; for some inputs repeated to the file's
// capacity).
// A new packet's record must be claimed as the newest of all, without
// growing the file past its bound, the caller past 32 records, nor
// changing the order of the records it keeps; counted, ended and looked
// up again it must be known as posted whole with its count, and a packet
// the file holds in part must come back with its count.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "fuzz/fuzz_util.h"
#include "rep/posted_packets.h"
#include "text/text.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "posted-packet property broken: %s\n", what);
  std::abort();
}

std::string FileBytes() {
  std::string data;
  if (DosReadWholeFile(PostedPacketsPath(), &data) != kDosOk) data.clear();
  return data;
}

struct Used {
  int32_t index;
  uint32_t key, sequence;
  uint8_t state;
  uint32_t handled;
  std::string digest;
};

std::vector<Used> UsedRecords(const std::string& bytes) {
  std::vector<Used> used;
  for (std::size_t i = 0; i + kPostedRecordSize <= bytes.size() &&
                          i < kPostedCapacity * kPostedRecordSize;
       i += kPostedRecordSize) {
    const auto* r = reinterpret_cast<const uint8_t*>(bytes.data()) + i;
    if (r[kPostedState] != kPostedInPart && r[kPostedState] != kPostedWhole) continue;
    used.push_back({static_cast<int32_t>(i / kPostedRecordSize), GetU32(r + kPostedUserKey),
                    GetU32(r + kPostedSequence), r[kPostedState], GetU32(r + kPostedHandled),
                    std::string(reinterpret_cast<const char*>(r + kPostedDigest), kSha256Size)});
  }
  return used;
}

void Update(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  if (size == 0) return;
  const uint8_t knobs = data[0];
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The file repeated to its capacity for one input in 64, drawn from a
  // hash of the whole input: a knob byte would stay with the mutations of
  // a large input and make most inputs large.
  uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (hash % 64 == 0 && !file.empty()) {
    std::string full;
    while (full.size() < kPostedCapacity * kPostedRecordSize) full += file;
    file = full.substr(0, kPostedCapacity * kPostedRecordSize + (knobs & 1 ? 17 : 0));
  }
  fuzz::WriteFile("C:\\PROG\\TOLVARN.RPH", file);

  const std::vector<Used> before = UsedRecords(file);
  // The caller: one the file names (when it names any), or a new one.
  uint32_t key = 0x5eed0001;
  if ((knobs & 128) && !before.empty()) key = before[(knobs >> 1) % before.size()].key;
  auto own_count = [&](const std::vector<Used>& records) {
    return std::count_if(records.begin(), records.end(), [&](const Used& u) { return u.key == key; });
  };

  // A packet the file cannot hold yet: the digest of the file and a salt.
  const Sha256Digest digest = Sha256Of(file + "\x01new packet");
  PostedPacket p;
  if (!BeginPostedPacket(digest, key, &p)) Fail("a damaged file refused");
  if (p.Before != kPostedFree || p.Handle == kNoHandle) Fail("a new packet not claimed");
  const std::string claimed = FileBytes();
  if (claimed.size() > std::max(file.size(), kPostedCapacity * kPostedRecordSize)) {
    Fail("the file grew past its bound");
  }
  const std::vector<Used> after = UsedRecords(claimed);
  const Used* mine = nullptr;
  for (const Used& u : after) {
    if (u.index == p.Record) mine = &u;
  }
  if (mine == nullptr || mine->key != key || mine->state != kPostedInPart ||
      std::memcmp(mine->digest.data(), digest.data(), kSha256Size) != 0) {
    Fail("the claimed record is not the packet's");
  }
  for (const Used& u : after) {
    if (u.index != p.Record && u.sequence >= mine->sequence) Fail("the new record is not the newest");
  }
  if (own_count(after) > std::max<long>(own_count(before), kPostedPerCaller)) {
    Fail("the caller holds more records than allowed");
  }
  // The records kept keep their order (a renumbering keeps it too).
  std::vector<std::pair<uint32_t, int32_t>> old_order, new_order;
  for (const Used& u : before) {
    if (u.index != p.Record) old_order.emplace_back(u.sequence, u.index);
  }
  for (const Used& u : after) {
    if (u.index != p.Record) new_order.emplace_back(u.sequence, u.index);
  }
  std::sort(old_order.begin(), old_order.end());
  std::sort(new_order.begin(), new_order.end());
  for (std::size_t i = 0; i < old_order.size() && i < new_order.size(); ++i) {
    if (old_order[i].second != new_order[i].second) Fail("the order of the kept records changed");
  }
  if (old_order.size() != new_order.size()) Fail("a record other than the claimed one went");

  const uint32_t handled = 1 + knobs % 7;
  NotePostedReplies(&p, handled - 1);
  NoteReplyInFlight(&p, handled - 1, 17, PostedMessageTag("bytes"));
  EndPostedPacket(&p, handled);
  PostedPacket again;
  if (!BeginPostedPacket(digest, key, &again) || again.Before != kPostedWhole ||
      again.Handled != handled || again.Handle != kNoHandle) {
    Fail("a packet posted whole is not known as such");
  }

  // A packet of the caller's that the file held in part comes back with
  // its count (when the file held one, and it has not made way).
  const std::vector<Used> now = UsedRecords(FileBytes());
  for (const Used& u : before) {
    if (u.key != key || u.state != kPostedInPart) continue;
    bool kept = false, other = false;
    for (const Used& v : now) {
      if (v.index == u.index) kept = v.digest == u.digest && v.key == key;
      if (v.key == key && v.digest == u.digest && v.index != u.index) other = true;
    }
    if (!kept || other) continue;
    Sha256Digest d;
    std::memcpy(d.data(), u.digest.data(), kSha256Size);
    PostedPacket part;
    if (!BeginPostedPacket(d, key, &part)) Fail("a damaged file refused");
    if (part.Before != kPostedInPart || part.Handled != u.handled) {
      Fail("a packet posted in part is not known with its count");
    }
    if (part.Handle != kNoHandle) DosClose(part.Handle);
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Update, data, size);
  return 0;
}
