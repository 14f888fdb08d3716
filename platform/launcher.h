// The program launcher: runs one child program (a compressor, decompressor
// or transfer protocol) and waits for it, the way the door's DOS launcher
// did, but as an ordinary child process.  No command line is ever handed to
// a shell: the launcher splits the parameter text into words itself, does
// "<" and ">" redirection itself, expands "*" and "?" arguments against the
// current directory as DOS programs expand their own, and searches for the
// program as the DOS launcher did (.COM, .EXE, .BAT along PATH).  A .BAT file,
// or a readable file without the run bit, is run by the command processor
// named by COMSPEC (default /bin/sh) with the file as its first argument.
//
// The launcher keeps its own environment table for its program search
// (PATH) and its swap place (TMP).  The child always receives the door's
// unchanged environment.
#ifndef TOLVARN_PLATFORM_LAUNCHER_H_
#define TOLVARN_PLATFORM_LAUNCHER_H_

#include <cstdint>
#include <string>
#include <string_view>

// Results of the launcher's own, for a program that did not run to an exit
// code.  A program's own exit code (0..255) is passed back unchanged.
enum LaunchCode : uint16_t {
  kLaunchOk = 0,
  kLaunchStopped = 248,         // ended because the watch asked for it
  kLaunchTimeLimit = 249,       // ran longer than time_limit_ticks
  kLaunchWriteLimit = 250,      // stopped for writing more than write_limit
  kLaunchRedirectFailed = 251,  // a "<" / ">" target missing or unopenable
  kLaunchCannotStart = 252,     // found, but the host refused to start it
  kLaunchSignal = 253,          // the program was ended by a signal
  kLaunchNotFound = 254,        // no program file (or command processor)
};

// How the child is placed against the caller's line.
struct LaunchOptions {
  uint16_t port_number = 255;  // the caller's port (0-based), 255 = local
  // True while the door holds the port (compressors, decompressors).  Such
  // a child reads its stdin from the null device on every kind of line (a
  // question it asks gets end of file at once, never a wait for an answer
  // nobody gives), unless its parameters redirect it.  When the caller's
  // line is the door's own stdin/stdout ("stdio" port), its stdout goes to
  // the door's stderr, so it cannot talk to the caller unasked.  A transfer
  // program is started after the port was released: on a "stdio" line it
  // inherits both (they are the line); on any other line its stdin is the
  // null device too (it opens its line itself, never the sysop's keyboard).
  bool port_held = false;
  // Above 0: the most bytes the program may write.  No file may grow past
  // it (a resource limit of the child, which also writes no core file),
  // and the disk use below the current directory may not grow by more
  // while it runs (watched; the program is ended when it does).  A program
  // stopped either way gives kLaunchWriteLimit whatever its exit code.
  int64_t write_limit = 0;
  // Above 0: the longest the program may run, in timer ticks of the
  // monotonic clock; past it the program gives kLaunchTimeLimit.
  uint32_t time_limit_ticks = 0;
  // Asked about every tick while the program runs (null: never), with a
  // count of its traffic on the caller's line: the bytes relayed to and
  // from the caller when the door relays the line; for a transfer program
  // on a line it holds itself, a count that moves whenever the host counts
  // the program (and what it started) reading or writing; 0 for a program
  // run while the door holds the port.  True ends the program, which then
  // gives kLaunchStopped.
  bool (*watch)(void* context, uint64_t moved) = nullptr;
  void* watch_context = nullptr;
};

// Runs program with the parameter text (it may start with a blank) in the
// current directory and waits for it.  The text is split at blanks; no
// character in it has any other meaning, except a word beginning with "<",
// ">" or ">>" (target attached or in the next word): redirection of stdin,
// stdout or stdout appended.  A target "NUL" is the null device, "COMn" the
// line of port n-1; any other target is a file.  A word holding "*" or "?"
// becomes the sorted regular files of its directory that it matches (DOS
// rules, "*.*" includes names without a dot; links are never listed), or
// stays as it is when none does.  No expanded word can pass for an option
// or hold a control byte: a name beginning with "-" is given as "./-name",
// and a name holding a byte below 32 or 127 is left out.  Returns the
// program's exit code (0 =
// success) or one of the LaunchCode values above.
//
// The program runs in a session and process group of its own, without a
// controlling terminal: a question it asks on /dev/tty finds no terminal,
// and nothing it reads or signals reaches the sysop's console.  Whenever
// it ends (by itself, at a limit, or stopped), everything left in its
// process group is killed, so nothing it started outlives it.  SIGINT is
// ignored by the door while the child runs; the child gets default
// signal handling.
[[nodiscard]] uint16_t LaunchProgram(std::string_view program, std::string_view parameters,
                                     const LaunchOptions& options);

// The launcher's environment table.  An entry not set in it is the door's
// environment variable of that name.  LaunchClearEnvironment forgets every
// entry set (start-up).
std::string LaunchGetEnv(std::string_view name);
void LaunchSetEnv(std::string_view name, std::string_view value);
void LaunchClearEnvironment();

// The host path of the file the launcher would run for program, empty when
// none is found.  A name with an extension is tried as given; one without is
// tried as given, then with .COM, .EXE and .BAT; names match case-free.  A
// name with a drive or directory part is looked up only there.  A bare name
// is looked up only in the absolute directories of the table's PATH (host
// ":" separator): never in the current directory, which during a call is
// the work directory and holds files the caller sent.
std::string LaunchFindProgram(std::string_view program);

#endif  // TOLVARN_PLATFORM_LAUNCHER_H_
