// Local console on a POSIX terminal.  The keyboard is standard input when
// it is a terminal: canonical mode, echo and signal keys are switched off
// and reads never wait (VMIN 0, VTIME 0), so Ctrl-C arrives as byte 3.  The
// modes are given back by an exit step and by atexit, and around every
// external program.
//
// The echo is written in batches: a burst of small writes (a scan's
// spinner, a list of posted replies) costs a system call per short
// interval instead of one per piece.  The first write after a quiet moment
// goes out at once, and so does a line end unless lines come faster than
// the interval; the rest waits for a full buffer or the next write after
// the interval, and everything waiting goes
// out before the door waits for a key (ConsoleFlush), before the status
// line and the door's own messages, around external programs and at every
// end.  The bytes and their order stay the same.
#include "platform/console.h"
#include "platform/exit_sweep.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/exit_chain.h"
#include "platform/console_test_helper.h"

// Defined in port_posix.cc: the caller's line back in its old modes, from
// a signal handler.
void PosixPortRestoreModesNow();

namespace {

struct ConsoleState {
  bool opened = false;
  bool detached = false;
  bool exit_step_linked = false;
  int in_fd = -1;          // keyboard, -1 when there is none
  int out_fd = STDOUT_FILENO;
  int test_fd = -1;        // a device opened for tests
  bool raw = false;        // the keyboard's modes are ours now
  bool suspended = false;  // given back for an external program
  termios saved{};
  int waiting = -1;        // a key read ahead by ConsoleKeyWaiting
  bool bottom_line = false;  // a bottom line is on the screen
  std::string pending;     // echo bytes not yet written
  int64_t flushed_at = 0;  // coarse monotonic ns of the last echo write
  int64_t line_flushed_at = 0;  // ... of the last one a line end caused
  int64_t polled_at = 0;   // coarse monotonic ns of the last paced key poll
};

// How long echo bytes may wait for more, and how often a paced keyboard
// poll looks: short enough that the sysop sees no delay and a Ctrl-C is
// taken at once.
constexpr int64_t kBatchNs = 20 * 1000 * 1000;
constexpr std::size_t kBatchBytes = 1024;

ConsoleState Console;

volatile std::sig_atomic_t* BreakTarget = nullptr;
volatile std::sig_atomic_t TerminateFlag = 0;
struct sigaction PreviousInt {};
bool BreakInstalled = false;

// A screen that takes nothing (a terminal stopped with XOFF, a pty nobody
// reads) may hold the echo this long; after that the echo is dropped until
// the screen takes bytes again, so that no wait of the door's hangs on it.
constexpr int kScreenPatienceMs = 2000;
constexpr int kScreenPollMs = 55;
bool ScreenStalled = false;

// One write that does not wait: the descriptor may be shared with the BBS,
// so it is non-blocking only for the write.
ssize_t WriteNow(int fd, const char* p, std::size_t n) {
  int flags = fcntl(fd, F_GETFL);
  bool toggled = flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  ssize_t w = ::write(fd, p, n);
  int saved_errno = errno;
  if (toggled) (void)fcntl(fd, F_SETFL, flags);
  errno = saved_errno;
  return w;
}

void WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  int waited = 0;
  while (left > 0) {
    pollfd pf{fd, POLLOUT, 0};
    int r = ::poll(&pf, 1, ScreenStalled ? 0 : kScreenPollMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (pf.revents & (POLLERR | POLLHUP | POLLNVAL))) return;  // nowhere to show it
    if (r == 0) {
      waited += kScreenPollMs;
      if (ScreenStalled || waited >= kScreenPatienceMs) {
        ScreenStalled = true;
        return;
      }
      continue;
    }
    ssize_t n = WriteNow(fd, p, left);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    if (n > 0) {
      waited = 0;
      ScreenStalled = false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

int64_t CoarseNowNs() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void FlushEcho() {
  if (Console.pending.empty()) return;
  WriteAll(Console.out_fd, Console.pending);
  Console.pending.clear();
  Console.flushed_at = CoarseNowNs();
}

void MakeRaw() {
  if (Console.in_fd < 0 || Console.raw) return;
  termios t = Console.saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(Console.in_fd, TCSANOW, &t) == 0) Console.raw = true;
}

void GiveModesBack() {
  if (!Console.raw) return;
  (void)tcsetattr(Console.in_fd, TCSANOW, &Console.saved);
  Console.raw = false;
}

void RestoreStep(int) { ConsoleRestore(); }
void RestoreAtExit() { ConsoleRestore(); }

void LinkRestore() {
  if (Console.exit_step_linked) return;
  Console.exit_step_linked = true;
  LinkExitStep(RestoreStep);
  std::atexit(RestoreAtExit);
}

// Takes a terminal as keyboard; anything else leaves the console keyless.
void TakeKeyboard(int fd) {
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &Console.saved) != 0) return;
  Console.in_fd = fd;
  MakeRaw();
}

bool OutputIsScreen() {
  return !Console.detached && Console.opened && isatty(Console.out_fd);
}

void OnInterrupt(int) {
  if (BreakTarget != nullptr) *BreakTarget = 1;
}

void OnTerminate(int) {
  if (TerminateFlag == 0) {
    TerminateFlag = 1;
    return;
  }
  // Only async-signal-safe calls from here on.
  if (Console.raw) (void)tcsetattr(Console.in_fd, TCSANOW, &Console.saved);
  PosixPortRestoreModesNow();
  ExitSweepNow();
  _exit(1);
}

}  // namespace

// The keyboard descriptor for the port layer's wait; -1 when there is none.
int PosixConsoleKeyboardFd() {
  return ConsoleKeyboardActive() ? Console.in_fd : -1;
}

void ConsoleWriteError(std::string_view bytes) {
  FlushEcho();  // both may go to the same screen: the echo came first
  WriteAll(STDERR_FILENO, bytes);
}

void ConsoleOpen() {
  if (Console.opened) return;
  Console.opened = true;
  Console.out_fd = STDOUT_FILENO;
  TakeKeyboard(STDIN_FILENO);
  LinkRestore();
}

void ConsoleDetach() {
  FlushEcho();
  GiveModesBack();
  Console.detached = true;
  Console.waiting = -1;
}

void ConsoleSuspend() {
  FlushEcho();
  if (Console.raw && !Console.suspended) {
    // The sysop's output modes for the program's messages; the keys stay
    // the door's (a program has no way to the keyboard), so that Ctrl-X
    // and Ctrl-C are seen while it runs.
    termios t = Console.saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    (void)tcsetattr(Console.in_fd, TCSANOW, &t);
    Console.suspended = true;
  }
}

void ConsoleResume() {
  if (!Console.suspended) return;
  Console.suspended = false;
  Console.raw = false;
  if (!Console.detached) MakeRaw();
}

uint8_t ConsoleProgramKey() {
  if (!Console.suspended || Console.detached || Console.in_fd < 0) return 0;
  unsigned char b = 0;
  ssize_t n;
  do {
    n = ::read(Console.in_fd, &b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? b : 0;
}

void ConsoleRestore() {
  FlushEcho();
  // A status line left on the screen would stay under the BBS's output.
  if (Console.bottom_line) ConsoleClearBottomLine();
  GiveModesBack();
}

void ConsoleFlush() { FlushEcho(); }

bool ConsoleKeyPollDue() {
  if (!ConsoleKeyboardActive()) return false;
  int64_t now = CoarseNowNs();
  if (Console.waiting < 0 && now - Console.polled_at < kBatchNs) return false;
  Console.polled_at = now;
  return true;
}

bool ConsoleKeyboardActive() {
  return Console.opened && !Console.detached && !Console.suspended && Console.in_fd >= 0;
}

bool ConsoleKeyWaiting() {
  if (!ConsoleKeyboardActive()) return false;
  if (Console.waiting >= 0) return true;
  unsigned char b = 0;
  ssize_t n;
  do {
    n = ::read(Console.in_fd, &b, 1);  // never waits: VMIN 0, VTIME 0
  } while (n < 0 && errno == EINTR);
  if (n == 1) Console.waiting = b;
  return Console.waiting >= 0;
}

uint8_t ConsoleReadKey() {
  if (!ConsoleKeyWaiting()) return 0;
  uint8_t key = static_cast<uint8_t>(Console.waiting);
  Console.waiting = -1;
  return key;
}

void ConsoleEcho(std::string_view bytes) {
  if (Console.detached || bytes.empty()) return;
  if (!Console.opened) {  // no exit step would write what waits
    WriteAll(Console.out_fd, bytes);
    return;
  }
  Console.pending.append(bytes);
  // A line end is written at once unless lines come faster than the
  // interval (a list of replies): then they are written together.
  const int64_t now = CoarseNowNs();
  bool line_end = bytes.find('\n') != std::string_view::npos;
  if (line_end && now - Console.line_flushed_at >= kBatchNs) {
    Console.line_flushed_at = now;
    FlushEcho();
  } else if (Console.pending.size() >= kBatchBytes || now - Console.flushed_at >= kBatchNs) {
    FlushEcho();
  }
}

ConsoleScreen ConsoleScreenInfo() {
  ConsoleScreen screen;
  if (!OutputIsScreen()) return screen;
  screen.present = true;
  winsize ws{};
  if (ioctl(Console.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
    screen.rows = ws.ws_row;
    screen.columns = ws.ws_col;
  }
  screen.colour = screen.columns >= 80;
  return screen;
}

void ConsoleDrawBottomLine(std::string_view ansi_text) {
  ConsoleScreen screen = ConsoleScreenInfo();
  if (!screen.present) return;
  // Index then cursor-up: on the bottom row the screen scrolls and the
  // cursor ends on the row above, elsewhere it stays where it was.
  std::string out = "\x1b" "D" "\x1b[A" "\x1b" "7";
  out += "\x1b[" + std::to_string(screen.rows) + ";1H";
  out += ansi_text;
  out += "\x1b" "8";
  FlushEcho();
  WriteAll(Console.out_fd, out);
  Console.bottom_line = true;
}

void ConsoleClearBottomLine() {
  ConsoleScreen screen = ConsoleScreenInfo();
  if (!screen.present) return;
  std::string out = "\x1b" "7" "\x1b[" + std::to_string(screen.rows) + ";1H" "\x1b[2K" "\x1b" "8";
  FlushEcho();
  WriteAll(Console.out_fd, out);
  Console.bottom_line = false;
}

void ConsoleBreakHookInstall(volatile std::sig_atomic_t* flag) {
  BreakTarget = flag;
  if (BreakInstalled) return;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait ends at once and sees the flag
  if (sigaction(SIGINT, &sa, &PreviousInt) == 0) BreakInstalled = true;
}

void ConsoleTerminateHookInstall() {
  static bool installed = false;
  if (installed) return;
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait ends at once and sees the flag
  installed = sigaction(SIGTERM, &sa, nullptr) == 0;
}

bool ConsoleTerminateRequested() { return TerminateFlag != 0; }

void ConsoleBreakHookRelease() {
  if (!BreakInstalled) return;
  (void)sigaction(SIGINT, &PreviousInt, nullptr);
  BreakInstalled = false;
}

bool ConsoleUseDeviceForTest(std::string_view path) {
  FlushEcho();
  GiveModesBack();
  if (Console.test_fd >= 0) ::close(Console.test_fd);
  bool linked = Console.exit_step_linked;
  Console = ConsoleState{};
  Console.exit_step_linked = linked;
  if (path.empty()) return true;
  int fd = ::open(std::string(path).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  Console.test_fd = fd;
  Console.opened = true;
  Console.out_fd = fd;
  TakeKeyboard(fd);
  LinkRestore();
  return true;
}
