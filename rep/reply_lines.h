// The small pieces the reply importer and the control messages share: the
// conference of a reply header, network addresses as text, and the lines a
// reply posted in an echomail area carries (MSGID, tear and origin lines),
// plus the BBS's echomail log of areas with new outgoing mail.
#ifndef TOLVARN_REP_REPLY_LINES_H_
#define TOLVARN_REP_REPLY_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/opus_files.h"

// The conference of a 128-byte reply header.  Readers that leave a space in
// the high byte of Conference, or put the conference into Number, are read
// correctly for conferences up to 255.
uint16_t ReplyConference(const uint8_t* header);

// "zone:net/node.point" of the area, or of the system when the area has no
// net; an area with a net but zone 0 takes the system's zone.
std::string AddressText(const MessageArea& area);

// ^A "MSGID: " address, a space and the serial: day of the month in the top
// byte, the tick count since midnight in the lower three (8 hex digits).
std::string MsgIdLine(const MessageArea& area, int day);

// "--- " (or "-*- " with ALTER) "Opus-CBCS 1.7x via Tolvarn " + version.
std::string TearLine();

// " * Origin: " + text (cut to 50) + " (" + address + ")".  The text is the
// first line of directory + "ORIGIN" when it opens, else the area's own
// origin text when not empty, else the BBS's name.
std::string OriginLine(const MessageArea& area, std::string_view directory,
                       std::string_view own_origin);

// Adds tag as a line to the echomail log unless it is there already; a new
// line sets bit 0 of the caller's flags word at 252.  Nothing when the log
// is "NULL".  Write errors end the run through the run-time error path.
void EchoLogAdd(std::string_view tag);

// ---- The clock of the importer ------------------------------------------

// Local date and time (year with century, month 1-12).
struct ReplyTime {
  int Year = 1994, Month = 1, Day = 1;
  int Hour = 0, Minute = 0, Second = 0;
};
// The posting time of a reply.
ReplyTime ReplyNow();
// Ticks of about 18.2 per second since local midnight (the PC BIOS count,
// TicksSinceMidnight of the clock layer).
uint32_t ReplyTicks();

#endif  // TOLVARN_REP_REPLY_LINES_H_
