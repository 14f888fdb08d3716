// Posting the replies of an expanded reply packet: every reply in BBSID.MSG
// becomes a stored message in its area, or in the bad-message directory
// with a reason when the caller may not post it there; replies to the door
// itself are control messages.
#ifndef TOLVARN_REP_IMPORT_H_
#define TOLVARN_REP_IMPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/opus_files.h"
#include "rep/reply_lines.h"

// Why a reply was not posted in its area (index into ReplyStatus).
enum ReplyStatusNumber : int {
  kReplySevere = 0,       // the area's directory is the bad-message directory
  kReplyPrivilege = 1,
  kReplyExcluded = 2,
  kReplyNoCredit = 3,     // reserved
  kReplyNoDestination = 4,  // reserved
  kReplyWrongUser = 5,
  kReplyReadOnly = 6,
  kReplyNoArea = 7,
  kReplyMatrix = 8,
  kReplyUnwritable = 9,   // the area's directory did not take the message
  kReplyAreaFull = 10,    // the area has no message number left (65535)
};
constexpr int kReplyStatusCount = 11;

struct ReplyStatusEntry {
  const char* Code;    // six characters shown to the caller
  const char* Reason;  // logged
};
extern const ReplyStatusEntry ReplyStatus[kReplyStatusCount];
// Network address named in the reason of status 0.
extern const char* const kMaintainerAddress;
// The reason logged for a status (status 0 with the maintainer's address).
std::string ReplyReason(int status);

// Upper-cased, trimmed, NUL-filled to 25 and in proper case; two names match
// when their normalised forms are equal.
std::string NormaliseName(std::string_view name);

// The area numbered n with its message directory and own origin text.
bool FindReplyArea(int32_t n, MessageArea* area, PathText* directory, Text* origin);

// Where orphaned replies go: BadPathDirectory of BadPath (core/settings.h).
// *fallback is set when BadPath names no directory and the door's own BAD
// directory stands in.
std::string BadMessageDirectory(bool* fallback);

// How the last ImportReplies ended: stopped at a limit (MAXREPLIES or
// MAXORPHANS), the rest of the packet not posted.
struct ImportOutcome {
  bool Stopped = false;
};
extern ImportOutcome LastImport;

// DateWritten from the reply's MM-DD-YY and HH:MM texts (malformed parts
// read as 0; two-digit years below 80 are 20xx).
uint16_t ReplyWrittenDate(std::string_view mm_dd_yy);
uint16_t ReplyWrittenTime(std::string_view hh_mm);
// 'DD Mon YY HH:MM:SS', NUL, 255: the 20 bytes of DateTime.
std::string PostingDateTime(const ReplyTime& t, int second);

// Reads BbsId + ".MSG" from the current directory and posts every reply.
// A file that cannot be opened ends the run ("UPP #1"); a packet for another
// BBS is refused with a message, and so is one this caller has had posted
// already (TOLVARN.RPH); of one posted in part, only the rest is posted.
// Adds each posted reply to RepliesPosted.  At MAXREPLIES replies handled,
// or at the first orphan past MAXORPHANS, the rest is not posted: the
// caller is told, the log says why, and LastImport.Stopped is set.
void ImportReplies();

#endif  // TOLVARN_REP_IMPORT_H_
