// Replies addressed to the door itself ("TOLVARN" or "QMAIL"): the commands
// ADD, DROP and RESET that a QWK reader sends to change the caller's area
// selection or last-read pointer of the conference they are written in.
#ifndef TOLVARN_REP_CONTROL_MESSAGES_H_
#define TOLVARN_REP_CONTROL_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "rep/reply_reader.h"

// True when the first word of a reply's To field names the door.
bool IsControlAddressee(const uint8_t* header);

// Carries out the control message whose 128-byte header is given, shows its
// line of the reply table and skips its text, leaving the reply file at the
// next header.  Changes apply to the caller in BbsUser and DoorUser.
void ControlMessage(const uint8_t* header, ReplyFile* file);

// The first columns of a control command's screen line: seven stars for
// the number, then to (20) and subject (25) as the reply table shows them.
void ShowControlColumns(std::string_view to, std::string_view subject);
// Carries out ADD, DROP or RESET on area n for the caller (argument:
// RESET's number as typed), logs it and ends the screen line with the
// area's name, *ERR* for an area the caller may not see, or *N/A* for no
// such area or another command.
void RunControlCommand(std::string_view command, int32_t n, std::string_view argument);

// Columns of a screen line: a text filled with spaces and cut to width,
// made literal (LiteralText): what a packet holds is shown as text, never
// read as colour tags or terminal commands.
std::string ScreenColumn(std::string_view text, std::size_t width);

// The first word of a text (up to its first space), upper-cased.
std::string FirstWordUpper(std::string_view text);
// A reply's text in a log line: control bytes, which could forge log
// lines, become '?'.
std::string LogSafe(std::string_view text);

#endif  // TOLVARN_REP_CONTROL_MESSAGES_H_
