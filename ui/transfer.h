// What the download and the upload share around a transfer: the key loop of
// their menus, the size and time texts, the time charged and the test for a
// configured QWK file area.
#ifndef TOLVARN_UI_TRANSFER_H_
#define TOLVARN_UI_TRANSFER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/menus.h"

// The key loop of the download and upload menus: Enter or the first letter
// of the first item gives true, "A" false, "C" (when offer_copy) true with
// *copy, "?" shows help_path; every second unknown key sets the one-time
// full menu.  clear_as_line: "[cls]" is sent as a line.
bool TransferMenuLoop(const MenuSpec& menu, const std::string& help_path, bool offer_copy,
                      bool clear_as_line, bool* copy);

// Charges the minutes a transfer took, from clock minutes t0 to t1 (hours
// * 60 + minutes, past midnight allowed): MinutesLeft goes down, but not
// below 1, and MinutesUsed up.
void ChargeTransferTime(int t0, int t1);

// True when a QWK file area directory (download or upload) names a place:
// neither empty nor the "TOLVARN$.LOC" that stands for no area.
bool QwkAreaDirectorySet(std::string_view directory);

// Local mode: true when the local directory (LOCALQWK or LOCALREP, named
// by keyword) is set.  Otherwise the caller is told and the log says why,
// "no local directory set": an empty setting must not send the packet to
// the root of a drive.
bool LocalDirectorySet(std::string_view keyword, std::string_view directory,
                       std::string_view packet);

// The packet's size in kilobytes and its transfer time in minutes, one
// decimal, at least four places ("12.1", " 0.5").  The time is "N/A " in
// local mode and for line speeds too slow to give a rate.
std::string PacketSizeText(int64_t bytes);
std::string PacketTimeText(int64_t bytes);

#endif  // TOLVARN_UI_TRANSFER_H_
