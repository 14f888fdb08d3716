/*
 * Runs the menu choice before a transfer, checks that a directory is configured, and turns minutes
 * and byte counts into charges and display text. The functions do not call one another; what they
 * share is Run, which supplies the port, pending keys, line speed and time account. Menu choices
 * are taken from the front of Run.PendingInput.
 */
#include "ui/transfer.h"

#include <cstdio>

#include "core/log.h"
#include "core/run_values.h"
#include "text/text.h"
#include "ui/remote_io.h"

namespace {

// Must stay in upper case, since it is compared with an upper-cased directory.
constexpr const char* kNoQwkArea = "TOLVARN$.LOC";

std::string OneDecimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.1f", v);
  return text;
}

}  // namespace

bool TransferMenuLoop(const MenuSpec& menu, const std::string& help_path, bool offer_copy,
                      bool clear_as_line, bool* copy) {
  const uint16_t port = Run.PortNumber;
  // An item without text has no first character to read, so Enter stands in for it.
  const char go_key = menu.Items[0].empty() ? '\r' : menu.Items[0].str()[0];
  auto clear = [&] {
    if (clear_as_line) {
      SendLine(port, "[cls]");
    } else {
      SendText(port, "[cls]");
    }
  };
  *copy = false;
  ShowMenu(port, menu);
  int invalid = 0;
  bool result = false;
  for (;;) {
    char key = Run.PendingInput.empty() ? '\r' : Run.PendingInput[0];
    // Tested before "A" and "C", so a first item starting with either letter wins and leaves *copy
    // false. No pending input counts as Enter.
    if (key == '\r' || key == go_key) {
      // Taken, so that the choice does not reach the next menu.
      DropFirstPending();
      result = true;
      break;
    }
    if (key == 'A') {
      DropFirstPending();
      result = false;
      break;
    }
    if (key == 'C' && offer_copy) {
      DropFirstPending();
      result = true;
      *copy = true;
      break;
    }
    if (key == '?') {
      DropFirstPending();
      ShowTextFile(port, true, help_path);
    } else {
      CountInvalid(&invalid);
    }
    clear();
    ShowMenu(port, menu);
  }
  if (ChooseHelpLevel() == kHelpBar) clear();
  return result;
}

// From 1430 (23:50) to 5 (00:05) is 5 + 1440 - 1430 = 15 minutes. Equal times charge nothing, so a
// full day cannot be told from no time.
void ChargeTransferTime(int t0, int t1) {
  if (t1 == t0) return;
  if (t1 < t0) t1 += 1440;  // past midnight
  int spent = t1 - t0;
  int left = Run.MinutesLeft - spent;
  Run.MinutesLeft = static_cast<int16_t>(left < 1 ? 1 : left);
  Run.MinutesUsed = static_cast<uint8_t>(Run.MinutesUsed + spent);
}

bool QwkAreaDirectorySet(std::string_view directory) {
  // An empty directory is no area either: the packet would land in the
  // root directory of the current drive.
  return !directory.empty() && UpperText(directory) != kNoQwkArea;
}

// Tests only for an empty setting, not whether the directory exists. The log gets the bare
// sentence, the caller the same one between colour tags.
bool LocalDirectorySet(std::string_view keyword, std::string_view directory,
                       std::string_view packet) {
  if (!directory.empty()) return true;
  const uint16_t port = Run.PortNumber;
  const std::string why = std::string(packet) + " not copied: no local directory set (" +
                          std::string(keyword) + " in TOLVARN.CFG)";
  LogLine('!', why);
  SendLine(port, "");
  SendLine(port, "[lightred on black]" + why + "[cyan on black]");
  SendLine(port, "");
  return false;
}

std::string PacketSizeText(int64_t bytes) { return OneDecimal(static_cast<double>(bytes) / 1024.0); }

std::string PacketTimeText(int64_t bytes) {
  // Below 10 bit/s there is no rate to divide by.
  if (Run.LocalMode || Run.BaudRate / 10 == 0) return "N/A ";
  // Ten bits on the line carry one byte, so 2400 bit/s moves 240 bytes a second and 72000 bytes
  // take 300 seconds, shown as " 5.0".
  return OneDecimal(static_cast<double>(bytes) / static_cast<double>(Run.BaudRate / 10) / 60.0);
}
