// The area scan of a download: walks SYSMSG.DAT, decides which areas and
// which messages go into the packet, has each accepted message converted
// into MESSAGES.DAT, writes the .NDX index files and PERSONAL.NDX, keeps the
// packet's message limit and records each area's new lastread pointer in
// TOLVARN$.PTR (stored only after a successful delivery).  Runs in the work
// directory, which is the current directory.
#ifndef TOLVARN_QWK_SCAN_H_
#define TOLVARN_QWK_SCAN_H_

#include <cstdint>
#include <string_view>

#include "core/opus_files.h"
#include "qwk/blocks.h"
#include "qwk/stored_message.h"

// The counters and open files of the scan in progress.
struct ScanState {
  uint32_t Total = 0;     // messages in the packet (further parts not counted)
  uint32_t Found = 0;     // messages accepted in the current area
  uint32_t Tried = 0;     // message files of 190 bytes or more examined here
  uint32_t Personal = 0;  // records in PERSONAL.NDX
  int Spinner = 0;
  int32_t LastExamined = 0;  // number of the last message file examined here
  bool ReadOnlyLogged = false;  // a read-only message of this area was logged
  uint16_t AreaNumber = 0;   // the area being scanned
  StoredMessage Message;     // header of the message being packed
  PacketWriter AreaIndex;
  PacketWriter PersonalIndex;
  PacketWriter PointerFile;
};
extern ScanState Scan;

// The whole scan.  True when it ran to its end (also when the message limit
// stopped it), false when the caller or the sysop interrupted it with ^C or
// ^K.  "DOW #2", "DOW #3", "DOW #14", "DOW #4", "DOW #5", "DOW #15" end the
// run when the packet's files or SYSMSG.DAT cannot be used.
[[nodiscard]] bool ScanAreas();

// True when the area takes part in the scan for the caller in BbsUser.
bool AreaScanned(const MessageArea& area);

// Examines one message file of the area being scanned and, when the caller
// is to get it, marks it received (when it is addressed to the caller and
// the file may be written), indexes it and converts it.  A file that cannot be opened or read ends
// the run through the run-time error path.
void PackMessage(std::string_view file_name, const MessageArea& area);

// Writes the index records of one part of the message being packed: to the
// area's .NDX file, and to PERSONAL.NDX when the part is addressed to the
// caller (a name match for a first part, a match of all 36 bytes for a
// further part).
void IndexPart(uint32_t header_block, bool first_part);

#endif  // TOLVARN_QWK_SCAN_H_
