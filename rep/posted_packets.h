// TOLVARN.RPH, beside TOLVARN.DAT: the reply packets each caller has had
// posted, known by the SHA-256 of their message file, so that the same
// packet sent again (a local packet left in LOCALREP, a reader that sends
// twice) posts nothing twice.  A packet whose import ended part-way keeps
// the count of replies handled, and a resend posts only the rest.
//
// Exactly once: before a reply's message is given its number, the record
// names that number and a tag of the message's bytes (the reply "in
// flight"), in the same write that counts the replies handled before it.
// Whatever ends the import after that, the next upload of the packet opens
// that number in the reply's possible directories (its area, the
// bad-message directories) and counts the reply as handled when the file
// there holds exactly those bytes.  No write follows the number: the next
// reply's write, or the end of the packet, counts it.
//
// Records of 64 bytes, little-endian:
//   0 user key (4), 4 state (1: 0 free, 1 in part, 2 whole), 5-7 zero,
//   8 replies handled (4), 12 sequence (4, higher is newer),
//   16 SHA-256 of the message file (32), 48 number of the message in
//   flight (4, 0 none), 52 the first 12 bytes of its SHA-256.
// At most kPostedPerCaller records per caller and kPostedCapacity in all;
// the oldest give way.  The file is locked while a record is looked up and
// claimed; a record is written only by the import that claimed it.
#ifndef TOLVARN_REP_POSTED_PACKETS_H_
#define TOLVARN_REP_POSTED_PACKETS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_files.h"
#include "text/sha256.h"

constexpr std::size_t kPostedRecordSize = 64;
constexpr int32_t kPostedCapacity = 4096;
constexpr int kPostedPerCaller = 32;

enum PostedOffset : std::size_t {
  kPostedUserKey = 0,
  kPostedState = 4,
  kPostedHandled = 8,
  kPostedSequence = 12,
  kPostedDigest = 16,
  kPostedInFlight = 48,
  kPostedInFlightTag = 52,
};
constexpr std::size_t kPostedTagSize = 12;
using PostedTag = std::array<uint8_t, kPostedTagSize>;

enum PostedState : uint8_t {
  kPostedFree = 0,
  kPostedInPart = 1,
  kPostedWhole = 2,
};

// One packet's record while it is imported.
struct PostedPacket {
  DosHandle Handle = kNoHandle;
  int32_t Record = -1;
  // What the file said before this upload: free (a new packet), in part
  // (Handled replies of it were handled already) or whole.
  PostedState Before = kPostedFree;
  uint32_t Handled = 0;
  // The message that reply number Handled (from 0) was being given when
  // the import ended: its number (0 for none) and the tag of its bytes.
  int32_t InFlight = 0;
  PostedTag InFlightTag{};
  uint8_t Bytes[kPostedRecordSize] = {};  // the record as last written
};

// DataDir + "TOLVARN.RPH".
std::string PostedPacketsPath();

// Looks up the packet for the caller.  For a new packet, or one posted in
// part, claims its record (state "in part") and keeps the file open; for a
// packet posted whole, claims nothing.  False, logged, when the file can
// be neither opened nor made: the packet is then posted unchecked.
bool BeginPostedPacket(const Sha256Digest& digest, uint32_t user_key, PostedPacket* p);
// The tag of a stored message's bytes.
PostedTag PostedMessageTag(std::string_view bytes);
// The count of replies handled so far (posted, stored as orphans or
// carried out as control messages), no reply in flight.  Write errors are
// logged once and end the tracking.
void NotePostedReplies(PostedPacket* p, uint32_t handled);
// handled replies are handled and the next one is about to become message
// number `number` with these bytes' tag; one write.
void NoteReplyInFlight(PostedPacket* p, uint32_t handled, int32_t number, const PostedTag& tag);
// The whole packet, `handled` replies, was handled: the record becomes
// "whole"; the file is closed.  Safe when nothing was claimed.
void EndPostedPacket(PostedPacket* p, uint32_t handled);

#endif  // TOLVARN_REP_POSTED_PACKETS_H_
