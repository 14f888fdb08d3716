// Every byte to and from the caller: output down the caller's line with a
// local echo, input from the line or the local keyboard, and the watchdog
// that ends the run on inactivity, the time limit, a lost carrier or a
// local Ctrl-Break while the door waits for a key.
//
// Every operation taking a port is called with Run.PortNumber; port 255 is
// local mode, where the line is never touched.
#ifndef TOLVARN_UI_REMOTE_IO_H_
#define TOLVARN_UI_REMOTE_IO_H_

#include <cstdint>
#include <string>
#include <string_view>

// The local console's key that ends the call as Ctrl-Break did: Ctrl-X.
// WaitKey answers it with "* Ctrl-C *" and "Ctrl-C pressed."; typed while
// text is echoed, it is seen at the next wait.
inline constexpr uint8_t kConsoleEndKey = 0x18;

// Ticks and whole minutes of one watchdog clock.
struct MinuteCounterWords {
  uint16_t Ticks = 0;
  uint16_t Minutes = 0;
};

struct RemoteIoState {
  // [1] the time-limit clock, [2] the idle clock ([0] unused).
  MinuteCounterWords MinuteCounter[3];
  // Local keys the echo read while it looked for ^C or ^K, in the order
  // typed; the next waits take them before the keyboard.
  std::string TypeAhead;
  bool LineLent = false;      // FossilDeinit gave the line to a program
  bool DrainPending = false;  // the next WaitKey drains the line first
  // The caller's keys the drain after a transfer found among the transfer
  // program's last bytes; the next waits take them before the line.
  std::string LineKept;
  bool Ending = false;        // the watchdog is ending the run
};

extern RemoteIoState RemoteIo;

// Shows text to the caller without a line end: translated for OutputMode
// down the line and for ANSI on the local echo.  A carrier lost while
// sending ends the run with "Carrier Lost - Exiting[99]", exit code 99.
void SendText(uint16_t port, std::string_view text);
// As SendText, followed by CR LF.
void SendLine(uint16_t port, std::string_view text);
// One byte to the caller; true when it went out (always for port 255).
// Without carrier the run ends with exit code 99.
bool SendChar(uint16_t port, uint8_t byte);
bool CarrierPresent(uint16_t port);

// The local echo.  Ctrl-C or Ctrl-K typed meanwhile sets Run.AbortFlag;
// any other local key typed meanwhile is kept for the next WaitKey.
void LocalWrite(std::string_view text);
void LocalWriteLine(std::string_view text);

// Waits for one key from the line or the keyboard (a local key wins).
// Ends the run (FatalCheck, exit code 1) on inactivity ("  TIME -
// Inactivity"), the time limit ("  TIME - Time Limit"), Ctrl-Break
// ("Ctrl-C pressed."), a lost carrier ("  Carrier Lost") or SIGTERM
// ("  Terminated").
// After the line was given to a transfer program (FossilDeinit, then
// FossilInit), the first wait drains the line as DiscardLineUntilQuiet does
// before it takes a key.
uint8_t WaitKey(uint16_t port);
// Reads line input until the line has been quiet for half a second (by the
// tick clock), or for ten seconds at most: what the transfer program sent
// (KeysAfterTransfer) is dropped, the caller's keys are kept in LineKept.
void DiscardLineUntilQuiet(uint16_t port);
// Line input with echo: printable keys (32-126) are kept, BS or DEL
// removes the last one, CR ends (not stored).  *line is also input: 255, 255, key passes a key the
// caller has read already (CR then gives the empty line at once).
void ReadLine(uint16_t port, std::string* line);
// The marker for a pre-read key, as ReadLine expects it.
std::string PreReadKey(uint8_t key);
// True when ^C or ^K waits on the line (left there), else Run.AbortFlag;
// AbortFlag is cleared in every case.
bool CheckAbort(uint16_t port);

// The driver: port 255 is never touched.  FossilInit without a line writes
// "Fossil not activated, Driver not found!!!" and ends with exit code 1.
void FossilInit(uint16_t port);
void FossilDeinit(uint16_t port);
void SetFlowControl(uint16_t port, bool on);

// The local console and the echo channel (start-up); clears AbortFlag.
// From then on a SIGTERM ends the run at the next wait, output or abort
// check like a lost carrier ("  Terminated", exit code 1).
void OpenLocalOutput();
// The timer hook and the Ctrl-Break hook, both taken back at every end.
// InstallHooks does both; start-up may install them one at a time.
void InstallHooks();
void InstallTimerHook();
void InstallBreakHook();
// Around external programs: hooks (and the local keyboard) given back and
// taken again.  Ticks that pass in between are not counted.
void ReleaseHooks();
void RestoreHooks();
// k = 1 or 2: that clock back to zero; other k do nothing.
void ResetCounter(int k);
// Moves the ticks the hook counted so far into both clocks.
void UpdateMinuteCounters();
// One status bit by selector 1-7 (4 carrier, 7 send failed); else false.
bool StatusBit(uint16_t port, int selector);

#endif  // TOLVARN_UI_REMOTE_IO_H_
