// End-to-end harness: a sample Opus installation in a temporary directory,
// the real door program started on it under a pseudo-terminal as the local
// console (and, for remote calls, a second pseudo-terminal as the caller's
// line), keys typed like a caller's and the screens read back with
// timeouts.  Transfer tests can run their own sz/rz on the caller's line
// through LineFd().
#ifndef TOLVARN_TESTS_E2E_E2E_UTIL_H_
#define TOLVARN_TESTS_E2E_E2E_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/telnet_peer.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

// What to install.  The defaults give a local caller with 60 minutes,
// two compressors, two protocols and the sample areas.
struct E2eOptions {
  SampleBbs bbs;
  SampleCaller caller;
  // Extra TOLVARN.CFG lines (each ended with "\n").
  std::string config_lines;
  // Remote caller: the record is written as LASTUS01.DAT and the door
  // started with -T1; the line speed comes from caller.baud.
  bool remote = false;
  // With remote: the caller's line is the door's own standard input and
  // output (TOLVARN_PORT0=stdio), as under a BBS that runs doors on a pty.
  // There is no console pty then; the "console" side of a DoorRun reads
  // the door's standard error.
  bool stdio_line = false;
  // With remote: the caller's line is a socket the door inherits open
  // (TOLVARN_PORT0=fd:N), as a BBS that takes calls over TCP hands it over.
  bool socket_line = false;
  // With remote: the caller's line is a socket that speaks telnet
  // (TOLVARN_PORT0=telnet:N); the harness's side is a telnet client.
  bool telnet_line = false;
  // With telnet_line: whether the client agrees to binary mode.
  bool telnet_binary = true;
};

// Host paths of an installed sample BBS (drive C: is Root).
struct E2eInstall {
  std::string root;         // ends with "/"
  std::string door_dir;     // the door's own directory (program, help,
                            // TOLVARN.DAT), ends with "/"
  std::string program;      // the copied door program
  std::string config;       // TOLVARN.CFG
  std::string caller_file;  // the caller's record file
  std::string log_file;     // TOLVARN.LOG
  bool remote = false;
  int node = 1;  // a remote door is started with -T<node>
  bool stdio_line = false;
  bool socket_line = false;
  bool telnet_line = false;
  bool telnet_binary = true;
  // Set before DoorRun::Start: "NAME=value" entries for the door's
  // environment, the user and group it runs as (-1: ours), and whether the
  // configuration file is named on its command line.
  std::vector<std::string> env;
  int uid = -1;
  int gid = -1;
  bool config_arg = true;
  // With telnet_line: a connected socket to hand the door instead of the
  // harness's own pair (a real client on the other end; the harness has
  // no side of the line then).
  int line_socket = -1;
};

// The default caller, areas and configuration of the harness.
E2eOptions DefaultE2eOptions();
// The TOLVARN.CFG text the harness writes (before options.config_lines).
std::string BaseE2eConfig(bool remote);

// Writes the installation under root (a ScopedTempDir path) and copies the
// door program (TOLVARN_EXE) and the help files beside it.  False, with a
// message in *error, when the program cannot be found or copied.
bool InstallSampleBbs(const std::string& root, const E2eOptions& options,
                      E2eInstall* install, std::string* error);

// The caller's record in TOLVARN.DAT, as a known caller's first record.
// Only areas 0-1279 (the record's own bitmap chunk) can be given.
struct E2eDoorRecord {
  uint8_t options = 0;  // DoorOption bits
  std::vector<uint16_t> areas;
  uint8_t compressor = 1;
  uint8_t protocol = 1;
};
// Writes TOLVARN.DAT in the door's directory holding only this record.
void WriteDoorRecord(const E2eInstall& install, uint32_t user_key, const E2eDoorRecord& record);

enum class E2eSide { kConsole, kLine };

// One run of the door.  Output of both sides is collected as it arrives;
// Expect searches the escape-free screen text from where the last match
// ended.  The destructor kills a door still running.
struct DoorRun {
  DoorRun() = default;
  ~DoorRun();
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;

  // The door's clocks (monotonic and wall) run from a file that the test
  // moves on with AdvanceClockMinutes; call before Start.  False when the
  // clock library (Debian package faketime) is not installed.
  bool UseFakeClock(const std::string& dir);
  static bool FakeClockAvailable();
  // Moves the door's clocks on by whole minutes (all at once).
  void AdvanceClockMinutes(int minutes);

  // Starts the program with args (the configuration path is added first;
  // -T1 too for remote installs).  False when the pty or fork fails.  A
  // stdio-line install gets the line pty's slave as stdin, stdout and
  // controlling terminal, and a pipe as stderr.  When the installed opening
  // screen INITIAL.OEC ends with a pause, it is answered with Enter on the
  // caller's side, as every caller does first (not on a line_socket, whose
  // own client must answer it).
  bool Start(const E2eInstall& install, const std::vector<std::string>& extra_args = {});
  // Waits until text appears on that side (escape sequences removed).
  // False on timeout or when the door ended first; Screen() then shows what
  // came.
  bool Expect(E2eSide side, std::string_view text, int timeout_ms = 10000);
  // Sends bytes on the caller's line as they are (a telnet line gets no
  // escaping: for commands of the test's own).
  void TypeRaw(std::string_view bytes);
  // The telnet client of a telnet line (null for other lines).
  const TelnetPeer* Telnet() const { return telnet_line_ ? &telnet_ : nullptr; }
  // Sends keys as if typed on that side.  On the console each key waits
  // for the door's answer (echo or line end) before the next is typed.
  void Type(E2eSide side, std::string_view keys);
  // Waits for the end of the run; the exit code, or -1 on timeout (the door
  // is then killed), 128 + n for a signal.
  int WaitExit(int timeout_ms = 10000);
  // True once the door has ended (within timeout_ms); it is not killed.
  bool Ended(int timeout_ms);
  // Hangs up the caller's line (closes our end of its pty).
  void HangUp();
  // Sends the door a signal (as the BBS or the system does); false when it
  // is not running.
  bool Signal(int signal_number);

  // The door's process id (-1 before Start).
  int Pid() const { return pid_; }

  // Everything seen so far, raw and escape-free.
  const std::string& Raw(E2eSide side) const;
  std::string Screen(E2eSide side) const;
  // Our end of the caller's line (-1 for a local run), for transfer
  // programs; while they use it, stop reading it with PauseLine(true).
  int LineFd() const { return line_fd_; }
  void PauseLine(bool paused) { line_paused_ = paused; }
  // Whether the caller's line echoes and edits lines (a pty's default
  // modes); false when there is no line.
  bool LineInDefaultModes() const;

 private:
  static std::vector<std::string> DoorArgs(const E2eInstall& install,
                                           const std::vector<std::string>& extra_args);
  // In the child: the door's environment, then the program; never returns.
  [[noreturn]] void ExecDoor(const E2eInstall& install, std::vector<std::string>& args,
                             const std::string& line);
  bool Launch(const E2eInstall& install, const std::vector<std::string>& extra_args);
  bool StartOnStdio(const E2eInstall& install, const std::vector<std::string>& extra_args);
  void PassOpeningPause(const E2eInstall& install);
  // Reads what is waiting on both sides for up to timeout_ms.
  void Pump(int timeout_ms);
  bool Exited();
  static void WriteAll(int fd, std::string_view bytes);

  std::string clock_file_;
  int clock_minutes_ = 0;
  int pid_ = -1;
  int console_fd_ = -1;
  int line_fd_ = -1;
  bool line_paused_ = false;
  bool telnet_line_ = false;
  TelnetPeer telnet_;
  bool exited_ = false;
  int exit_code_ = -1;
  std::string raw_[2];
  std::size_t seen_[2] = {0, 0};  // offsets into the screen text
};

// Removes ANSI escape sequences, AVATAR commands and NUL bytes.
std::string ScreenText(std::string_view raw);

// True when the log holds a line whose text (after " TOLV ") is text.
bool LogHasLine(const std::string& log, std::string_view text);

// The caller's record as the BBS wrote it / as it is now.
std::string ReadCallerRecord(const E2eInstall& install);

#endif  // TOLVARN_TESTS_E2E_E2E_UTIL_H_
