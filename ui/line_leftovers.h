// What a transfer program leaves on the caller's line after a transfer,
// told apart from the caller's keys: lrzsz's rz repeats its closing ZFIN
// header when it missed the sender's last bytes, a sender ends with "OO",
// an abort is a run of CAN bytes (and backspaces after them), and XON or
// XOFF may come with any of them.  Everything else is what the caller (or
// the caller's script) typed ahead, and is kept.
#ifndef TOLVARN_UI_LINE_LEFTOVERS_H_
#define TOLVARN_UI_LINE_LEFTOVERS_H_

#include <string>
#include <string_view>

// The bytes of line that are keys, in order, with the transfer program's
// frames and closing bytes taken out.
std::string KeysAfterTransfer(std::string_view line);

#endif  // TOLVARN_UI_LINE_LEFTOVERS_H_
