// The local console of the sysop's machine: the door's own messages, the
// echo of what the caller sees, the local keyboard and the status line.
//
// The keyboard is the terminal on standard input when it is one; it is put
// in raw mode (Ctrl-C arrives as a key byte) and given back its modes on
// every way out of the run.  The echo goes to standard output, the door's
// own messages to standard error.  When the caller's line is the door's own
// standard input and output there is no local console: ConsoleDetach turns
// the echo, the keyboard and the status line off.
#ifndef TOLVARN_PLATFORM_CONSOLE_H_
#define TOLVARN_PLATFORM_CONSOLE_H_

#include <csignal>
#include <cstdint>
#include <string_view>

// The door's own messages (fatal errors, carrier lost): standard error.
void ConsoleWriteError(std::string_view bytes);

// Sets up the keyboard and the echo (once; later calls do nothing) and
// links the restoring step into the exit chain (and atexit).
void ConsoleOpen();
// No local console from now on (the caller is on standard input/output).
void ConsoleDetach();
// Gives the screen its old output modes back around an external program,
// and takes it again afterwards.  The keys stay the door's meanwhile: no
// program reads the console (ConsoleProgramKey takes them).
void ConsoleSuspend();
void ConsoleResume();
// While suspended: the next key typed at the console, 0 when none waits.
uint8_t ConsoleProgramKey();
// Clears a bottom line still shown and puts the terminal modes back (the
// exit step; safe to call repeatedly).
void ConsoleRestore();

// True when a local key waits.
bool ConsoleKeyWaiting();
// The waiting key byte, or 0 when none waits.
uint8_t ConsoleReadKey();
// True while the keyboard is read (a terminal is there and not detached).
bool ConsoleKeyboardActive();

// Writes the echo bytes to standard output (nothing when detached).  A
// screen that takes nothing for two seconds loses the echo until it takes
// bytes again: the door never hangs on its own console.  Small
// writes in quick succession are gathered and written at a line end, when
// the buffer fills or after a short interval; whatever waits is written
// by ConsoleFlush (before a wait for a key), before the status line and
// the door's own messages, around external programs and at every end.
void ConsoleEcho(std::string_view bytes);
// Writes the echo bytes that wait now.
void ConsoleFlush();
// True when a paced look at the keyboard is due (a key read ahead, or a
// short interval since the last one); false without a keyboard.  Output
// loops look at the keyboard only then, not for every piece they write.
bool ConsoleKeyPollDue();

// The local screen the status line goes to.  Rows are at least 1;
// colour is true for a colour screen at least 80 columns wide.
struct ConsoleScreen {
  bool present = false;  // a terminal is there and not detached
  uint16_t rows = 25;
  uint16_t columns = 80;
  bool colour = false;
};
ConsoleScreen ConsoleScreenInfo();
// Draws ANSI-coloured text on the bottom row and puts the cursor and the
// attribute back; a cursor on the bottom row is moved up first (the screen
// scrolls).  Clearing blanks the bottom row.  Nothing without a screen.
void ConsoleDrawBottomLine(std::string_view ansi_text);
void ConsoleClearBottomLine();

// The Ctrl-Break hook: SIGINT only raises *flag.  Release puts the previous
// handler back; Install again after release re-installs.
void ConsoleBreakHookInstall(volatile std::sig_atomic_t* flag);
void ConsoleBreakHookRelease();

// SIGTERM, the system or the BBS ending the door: the first one only
// raises a flag that the door's waits and output look at, so the run ends
// through its orderly fatal path.  A second one (the door did not get
// there) puts the terminal modes back at once and ends with exit code 1.
// Installed once for the whole run; children get the default handling.
void ConsoleTerminateHookInstall();
bool ConsoleTerminateRequested();

#endif  // TOLVARN_PLATFORM_CONSOLE_H_
