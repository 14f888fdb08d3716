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

#include <chrono>
#include <cstdlib>

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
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

Child::~Child() { Kill(); }

bool Child::Start(const ChildSpec& spec) {
  if (spec.argv.empty()) return false;
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    for (const std::string& e : spec.env) {
      std::size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
    }
    if (!spec.dir.empty() && chdir(spec.dir.c_str()) != 0) _exit(126);
    if (!spec.stderr_path.empty()) {
      int err = open(spec.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0 && err != 2) {
        dup2(err, 2);
        close(err);
      }
    }
    if (spec.line_fd >= 0) {
      dup2(spec.line_fd, 0);
      dup2(spec.line_fd, 1);
    }
    if (spec.pass_fd >= 0 && spec.pass_as >= 0) {
      if (spec.pass_fd == spec.pass_as) {
        fcntl(spec.pass_fd, F_SETFD, 0);
      } else {
        dup2(spec.pass_fd, spec.pass_as);  // the copy has no close-on-exec
      }
    }
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  done_ = false;
  return true;
}

bool Child::Wait(int timeout_ms) {
  if (pid_ < 0 || done_) return done_;
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      done_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (NowMs() >= deadline) return false;
    poll(nullptr, 0, 10);
  }
}

void Child::Kill() {
  if (pid_ < 0 || done_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  done_ = true;
  code_ = 128 + SIGKILL;
}

void PrependToPath(const std::string& dir) {
  const char* old = std::getenv("PATH");
  std::string path = dir + ":" + (old ? old : "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);
}

std::string TransferScriptDir() {
  const char* src = std::getenv("TOLVARN_SOURCE_DIR");
  if (src && *src) return std::string(src) + "/scripts";
  return "scripts";
}
