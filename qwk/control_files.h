// CONTROL.DAT and DOOR.ID, the two text files of every QWK packet besides
// the messages: what the offline reader learns about the BBS, the caller
// and the conferences, and what kind of door made the packet.
#ifndef TOLVARN_QWK_CONTROL_FILES_H_
#define TOLVARN_QWK_CONTROL_FILES_H_

#include <string>
#include <string_view>

#include "core/opus_files.h"

// A local calendar date and time as the packet files show it.
struct PacketTime {
  int Year = 1980, Month = 1, Day = 1;
  int Hour = 0, Minute = 0, Second = 0;
};
// The current local time (the date read first, then the time).
PacketTime PacketNow();

// Writes CONTROL.DAT and DOOR.ID into the current directory from Config,
// BbsUser, the .PRM and SYSMSG.DAT, with QWKE on also TOREADER.EXT.
// "DOW #6", "DOW #7", "DOW #8", "DOW #9" and "DOW #11" end the run when a
// file cannot be used.
void WriteControlFiles();

// The QWKE flags of a conference in TOREADER.EXT (written with QWKE on):
// a scanned for the caller, R no replies posted there, E echomail (else
// local), P private only, O public only, H aliases allowed.
std::string QwkeAreaFlags(const MessageArea& area);

// MM-DD-YYYY,HH:MM:SS
std::string ControlDateLine(const PacketTime& t);
// Name and extension of a path, without its directory ("" stays "").
std::string FileNameOf(std::string_view path);

#endif  // TOLVARN_QWK_CONTROL_FILES_H_
