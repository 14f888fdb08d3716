// The QWKE extension in reply packets.  A reader that knows it writes the
// whole To, From and Subject of a reply as kludge lines at the top of the
// text when they are longer than the 25 characters of a QWK header, and
// may add TODOOR.EXT with the caller's area changes.  Both are read only
// with QWKE on; everything in them is the caller's and is bounded here.
#ifndef TOLVARN_REP_QWKE_REPLIES_H_
#define TOLVARN_REP_QWKE_REPLIES_H_

#include <cstddef>
#include <string>
#include <string_view>

// Stored fields keep their terminating NUL: at most 35 characters of a
// name and 71 of a subject.
constexpr std::size_t kLongNameLength = 35;
constexpr std::size_t kLongSubjectLength = 71;

struct ReplyKludges {
  bool HasTo = false, HasFrom = false, HasSubject = false;
  std::string To, From, Subject;  // trimmed, NUL-free, not yet cut
};

// Reads the kludge lines at the very start of a reply's raw text: lines
// "To:", "From:" or "Subject:" (keyword in any case, each at most once,
// value not empty) ended by byte 227 or CR, then one optional empty line.
// Returns the count of bytes they take; 0 when the text does not begin
// with one, so a text whose kludge-like line comes later stays text.
std::size_t TakeReplyKludges(std::string_view raw, ReplyKludges* kludges);

// NormaliseName over the width of a long name: upper-cased, trimmed,
// NUL-filled to 35 and in proper case.
std::string NormaliseLongName(std::string_view name);

// With the packet expanded in the current directory: when it holds a
// regular file TODOOR.EXT (name in any case, never a link), *data holds
// it.  A file above 64 KB is refused with a log line.
bool ReadDoorCommands(std::string* data);
// Carries out the commands of TODOOR.EXT: "AREA n D" (DROP), "AREA n a"
// (ADD; also g, p and x, the other ways to subscribe) and "RESET n number",
// as control messages do, one screen line each; at most 2048 of them.
void ImportDoorCommands(std::string_view data);

#endif  // TOLVARN_REP_QWKE_REPLIES_H_
