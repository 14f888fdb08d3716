// Transfer test helpers on POSIX: openpty / socketpair for the line, fork
// and exec for the programs, waitpid polled against a deadline.
#include "tests/e2e/transfer_util.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

// Start forks a program onto one end of a line, either directly or through a second process that
// copies bytes and speaks telnet when asked. Wait polls that program until a deadline and Kill
// ends it at once; both then collect the relay, which stops when it reads end of file from the
// program's socket. That end of file depends on each process closing the socket ends it does not
// use. Line and relay descriptors are close-on-exec, so a program keeps only the copies Start
// makes for it.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// A write may take only part of the bytes, so the loop goes on from where it stopped; an
// interrupted write is repeated, any other failure gives up.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Copies bytes both ways between the line and the program's socket until
// the program closes its end.  A pty whose other end nobody holds for the
// moment (the door closes its line before it starts a transfer program)
// reads as an error: the relay waits for it to come back.  End of file
// (a socket closed by the door) ends the program's input.
[[noreturn]] void Relay(int line, int program, const std::string& first,
                        const TelnetPeer* telnet_state) {
  (void)WriteAll(program, first.data(), first.size());
  TelnetPeer telnet;
  if (telnet_state != nullptr) telnet = *telnet_state;
  std::string coded;
  bool line_open = true;
  bool line_away = false;
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{program, POLLIN, 0}, {line, POLLIN, 0}};
    int watched = line_open && !line_away ? 2 : 1;
    // With the line away, only the program is watched and poll returns after 10 ms at the latest;
    // line_away is then cleared, so the next round tries the line again.
    if (poll(fds, watched, line_away ? 10 : -1) < 0) continue;
    line_away = false;
    if (fds[0].revents) {
      ssize_t n = read(program, buf, sizeof buf);
      // _exit skips the exit handlers and stdio buffers that fork copied from the test process.
      if (n <= 0) _exit(0);
      if (telnet_state != nullptr) {
        coded.clear();
        telnet.Encode(std::string_view(buf, static_cast<std::size_t>(n)), &coded);
        if (line_open) (void)WriteAll(line, coded.data(), coded.size());
      } else if (line_open) {
        (void)WriteAll(line, buf, static_cast<std::size_t>(n));
      }
    }
    if (watched == 2 && fds[1].revents) {
      ssize_t n = read(line, buf, sizeof buf);
      if (n > 0 && telnet_state != nullptr) {
        std::string data, reply;
        telnet.Decode(std::string_view(buf, static_cast<std::size_t>(n)), &data, &reply);
        // Telnet answers go back to the line; the program sees only the decoded data.
        if (!reply.empty()) (void)WriteAll(line, reply.data(), reply.size());
        (void)WriteAll(program, data.data(), data.size());
      } else if (n > 0) {
        (void)WriteAll(program, buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        line_open = false;
        // A half close: the program reads end of file but can still write, and its output is read
        // and dropped from here on.
        shutdown(program, SHUT_WR);
      } else if (errno != EINTR && errno != EAGAIN) {
        line_away = true;
      }
    }
  }
}

}  // namespace

TestLine::~TestLine() {
  CloseFd(&caller_fd);
  CloseFd(&door_fd);
}

bool TestLine::OpenPty() {
  char name[256] = {0};
  if (openpty(&caller_fd, &door_fd, name, nullptr, nullptr) != 0) return false;
  door_path = name;
  CloseOnExec(caller_fd);
  CloseOnExec(door_fd);
  return true;
}

bool TestLine::OpenSocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  caller_fd = fds[0];
  door_fd = fds[1];
  return true;
}

std::mutex& HarnessForkLock() {
  static std::mutex lock;
  return lock;
}

Child::~Child() { Kill(); }

bool Child::Start(const ChildPlan& plan) {
  if (plan.argv.empty()) return false;
  std::vector<std::string> args = plan.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int line_fd = plan.line_fd;
  int relay[2] = {-1, -1};
  std::lock_guard<std::mutex> hold(HarnessForkLock());
  if (plan.relayed && line_fd >= 0) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relay) != 0) return false;
    relay_pid_ = fork();
    if (relay_pid_ < 0) return false;
    if (relay_pid_ == 0) {
      signal(SIGPIPE, SIG_IGN);
      close(relay[1]);
      // The relay never execs: it keeps only its two ends, not every other
      // line of the process it was forked from (which would hold them up).
      const int low = std::min(line_fd, relay[0]), high = std::max(line_fd, relay[0]);
      if (low > 3) close_range(3, static_cast<unsigned>(low - 1), 0);
      if (high > low + 1) close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
      close_range(static_cast<unsigned>(high + 1), ~0U, 0);
      Relay(line_fd, relay[0], plan.relay_first, plan.telnet);
    }
    close(relay[0]);
    line_fd = relay[1];
  }
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : plan.env) {
      std::size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
    }
    if (!plan.dir.empty() && chdir(plan.dir.c_str()) != 0) _exit(126);
    if (!plan.stderr_path.empty()) {
      int err = open(plan.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0 && err != 2) {
        dup2(err, 2);
        close(err);
      }
    }
    if (line_fd >= 0) {
      dup2(line_fd, 0);
      dup2(line_fd, 1);
    }
    if (plan.pass_fd >= 0 && plan.pass_as >= 0) {
      if (plan.pass_fd == plan.pass_as) {
        fcntl(plan.pass_fd, F_SETFD, 0);
      } else {
        dup2(plan.pass_fd, plan.pass_as);  // the copy has no close-on-exec
      }
    }
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (relay[1] >= 0) close(relay[1]);
  pid_ = pid;
  done_ = false;
  return pid > 0;
}

bool Child::Wait(int timeout_ms) {
  // False for a child that was not started, true for one already collected, whose pid must not be
  // waited for again.
  if (pid_ < 0 || done_) return done_;
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      done_ = true;
      // Signal 15 gives 143.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      EndRelay();
      return true;
    }
    if (NowMs() >= deadline) return false;
    poll(nullptr, 0, 10);
  }
}

void Child::Kill() {
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    done_ = true;
    code_ = 128 + SIGKILL;
  }
  EndRelay();
}

// The relay ends by itself once the program's socket closes; by then every
// byte of the program has been passed on.
void Child::EndRelay() {
  if (relay_pid_ <= 0) return;
  int status = 0;
  if (waitpid(relay_pid_, &status, 0) != relay_pid_) kill(relay_pid_, SIGKILL);
  relay_pid_ = -1;
}

void PrependToPath(const std::string& dir) {
  const char* old = std::getenv("PATH");
  std::string path = dir + ":" + (old ? old : "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);
}

std::string TransferScriptDir() {
  return std::string(TOLVARN_SOURCE_DIR) + "/scripts";
}
