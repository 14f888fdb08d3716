// Test helpers for file transfers: a line between the door's side and the
// caller's side (a pseudo-terminal pair or a socket pair), and child
// programs (sz, rz, the transfer scripts) started on one end of it, waited
// for with timeouts.
#ifndef TOLVARN_TESTS_E2E_TRANSFER_UTIL_H_
#define TOLVARN_TESTS_E2E_TRANSFER_UTIL_H_

#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e/telnet_peer.h"

// Plans are written with designated initializers naming only what they use.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Both ends of a line.  The door's end is opened by path (pty) or handed
// over as a descriptor (socket); the caller's end is where sz/rz of the
// caller run.  Neither end is inherited by children unless handed over.
struct TestLine {
  TestLine() = default;
  ~TestLine();
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;

  // A pty in its default (cooked) modes: the transfer program must set the
  // line up itself.
  bool OpenPty();
  bool OpenSocketPair();

  int caller_fd = -1;     // pty master / one socket
  int door_fd = -1;       // pty slave / the other socket
  std::string door_path;  // the slave's path (pty only)
};

struct ChildPlan {
  std::vector<std::string> argv;  // argv[0] is searched along PATH
  std::string dir;                // working directory; empty: ours
  std::vector<std::string> env;   // "NAME=value" entries added to ours
  int line_fd = -1;               // becomes stdin and stdout when >= 0
  // The program reaches line_fd through a socket relayed by a helper
  // process.  For the caller's programs on a pty master: both ends of a
  // pty share one set of terminal modes, and sz/rz setting and restoring
  // "their" modes would change the door's end of the line.
  bool relayed = false;
  // With relayed: bytes the program reads before the line's own, for what
  // was taken off the line before the program started (a terminal that
  // starts rz on seeing the sender's first header hands that header on).
  std::string relay_first;
  // With relayed: the line speaks telnet, and the relay is the caller's
  // telnet client in this state (options as agreed at the menus).
  const TelnetPeer* telnet = nullptr;
  int pass_fd = -1;               // handed over under the number pass_as
  int pass_as = -1;
  std::string stderr_path;        // stderr goes there when not empty
};

// One child program.  The destructor kills it when it still runs.
struct Child {
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Start(const ChildPlan& plan);
  // True once it has ended (within timeout_ms); code() is then its exit
  // code, or 128 + n for signal n.
  bool Wait(int timeout_ms);
  void Kill();
  int code() const { return code_; }
  // The program's process id (-1 before Start).
  int pid() const { return pid_; }

 private:
  void EndRelay();
  int pid_ = -1;
  int relay_pid_ = -1;
  bool done_ = false;
  int code_ = -1;
};

// Held around making descriptors and forking by the harness, so that a
// program started by one thread never inherits another thread's line or
// console before it is marked close-on-exec (the soak runs nodes in
// threads; the tests run one call at a time and never wait on it).
std::mutex& HarnessForkLock();

// Puts dir in front of PATH for this process and the programs it starts.
void PrependToPath(const std::string& dir);
// The directory of the transfer scripts in the source tree.
std::string TransferScriptDir();

#endif  // TOLVARN_TESTS_E2E_TRANSFER_UTIL_H_
