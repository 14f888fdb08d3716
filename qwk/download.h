// The download command: builds the QWK packet in the work directory
// (control files, scan, bulletins and the sysop's text files), compresses it
// with the caller's compressor and delivers it (local copy, the caller's
// transfer protocol, or a copy into the BBS's QWK file area).  The lastread
// pointers the scan recorded are stored only after a delivery succeeded.
#ifndef TOLVARN_QWK_DOWNLOAD_H_
#define TOLVARN_QWK_DOWNLOAD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "ui/menus.h"
#include "ui/transfer.h"

// The whole download; the work directory is emptied at the end unless
// KEEPTEMP is set.  "DOW #13" ends the run when no packet file was made.
void BuildAndSendPacket();

// The hot-key menus of the download: kind 1 local delivery, 2 before a
// transfer, 3 no protocol, 4 after a failed transfer.  True for Download or
// Enter, false for Abort; *copy is true when the caller chose "C" (offered
// only when a QWK area is configured).
bool DownloadMenu(int kind, bool* copy);

// The compressor's command: COMPRESS, the packet name and "*.*", with the
// output sent to the caller's port ("> COMn") when REDIRECT is on in a
// remote run.
std::string CompressCommandText(const Compressor& compressor);

// Copies BBSID.QWK into the QWK file area's download directory under a
// name of its own (QwkAreaCopyName) and gives that name.  Every caller can
// reach a file area: under the one name BBSID.QWK, the next caller's copy
// would replace this caller's, whose pointers have moved, and whoever took
// BBSID.QWK meanwhile would get this caller's mail.  The copy is written
// as NAME.$$$ and renamed when whole; an existing file is never replaced.
// A copy that fails is removed and ends the run (TOL #1-#4).
std::string CopyPacketToQwkArea();
// Eight random letters and digits + ".QWK": a new name for every copy.
std::string QwkAreaCopyName();

// Stores every record of TOLVARN$.SWP\TOLVARN$.PTR into the LREAD.DAT of
// its area ("DOW #1" when the file cannot be opened).
void UpdatePointers();

struct CalendarDate {
  int Year = 0, Month = 0, Day = 0;
};
// The local date of a last-call time (seconds), with the zone of TZ taken
// off; false when the time is negative or falls after 2038 (counted from
// 1960).
bool LastCallDate(int32_t last_call, CalendarDate* date);
// Hours from TZ ("EST-05" gives -5): its characters 4-6 when TZ has exactly
// six characters and they are a number from -23 to 23, else 0.  A valid
// value is kept for the rest of the run.
int TimeZoneHours();
int DaysInMonth(int month, int year);
int DaysInYear(int year);


#endif  // TOLVARN_QWK_DOWNLOAD_H_
