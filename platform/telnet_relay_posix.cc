// The relay between a transfer program and the caller's telnet line.  The
// program (sz, rz, a script around them) sees a plain 8-bit line on its end
// of a socket pair; the door decodes and escapes in between.  Both
// directions are buffered up to a bound and read no further while their
// buffer is full, so a slow caller holds the program back instead of
// filling memory, and nothing more is read from the caller while what the
// door owes the caller (data and negotiation answers) cannot drain: a
// caller who sends and never reads fills no buffer of the door's.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/port_internal.h"

namespace {

constexpr std::size_t kRelayBuffer = 64 * 1024;
constexpr int kTickMs = 55;
// How long a program may take to end after the caller hung up, and the
// most time its last bytes may take to reach the caller once it has ended.
constexpr int kHangUpGraceMs = 5000;
constexpr int kDrainMs = 10000;

// Writes what the socket takes now; -1 when the other side has gone.
ssize_t WriteNow(int fd, const std::string& bytes) {
  ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (w < 0 && errno == ENOTSOCK) w = ::write(fd, bytes.data(), bytes.size());
  if (w >= 0) return w;
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

ssize_t ReadNow(int fd, char* buf, std::size_t n) {
  ssize_t r = ::recv(fd, buf, n, MSG_DONTWAIT);
  if (r < 0 && errno == ENOTSOCK) r = ::read(fd, buf, n);
  if (r >= 0) return r;
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -2 : -1;
}

// The program is seen to end before it is reaped, so that its process
// group (the program leads it: the group's number is its pid) can still be
// named when what is left of it is killed.
bool HostEnded(int pid, int* status) {
  siginfo_t info{};
  int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  if (r < 0) return errno == ECHILD;
  if (info.si_pid != pid) return false;
  *status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f;
  return true;
}
void HostSignal(int pid, int sig) { (void)kill(pid, sig); }
void HostReap(int pid, int* status) {
  pid_t got;
  do {
    got = waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
}

const RelayProgramCalls kHostProgram = {HostEnded, HostSignal, HostReap};
const RelayProgramCalls* program_calls = &kHostProgram;

// Milliseconds of the coarse monotonic clock, which costs no call into
// the kernel.
int64_t TickMs() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool Ended(int pid, int* status, int wait_ms) {
  for (int waited = 0;; waited += 10) {
    if (program_calls->ended(pid, status)) return true;
    if (waited >= wait_ms) return false;
    (void)poll(nullptr, 0, 10);
  }
}

// Kills what is left of the program's process group and reaps the
// program; its wait status.
int EndGroup(int pid, int status) {
  program_calls->signal(-pid, SIGKILL);
  if (program_calls->reap != nullptr) program_calls->reap(pid, &status);
  return status;
}

// The caller has gone: the program loses its line as it would lose a
// modem's carrier.
int HangUpProgram(int* ours, int pid) {
  if (*ours >= 0) ::close(*ours);
  *ours = -1;
  program_calls->signal(-pid, SIGHUP);
  int status = 0;
  (void)Ended(pid, &status, kHangUpGraceMs);
  return EndGroup(pid, status);
}

}  // namespace

void PortSetRelayProgramCalls(const RelayProgramCalls* calls) {
  program_calls = calls != nullptr ? calls : &kHostProgram;
}

int PortRelayTelnet(TelnetLine* line, int ours, int pid, bool from_caller,
                    bool (*stop)(void* context, uint64_t moved), void* context) {
  std::string to_program, to_caller;
  uint64_t moved = 0;  // bytes read from and written to the caller's line
  bool stopped = false;
  bool program_open = true;  // its end may still send
  int status = 0;
  // As much as the buffer's bound per read: a fast sender is moved in few
  // large steps, not one wake-up per packet it writes.
  char buf[kRelayBuffer];  // on the stack: no state shared between relays
  // The program is looked at when its end closes, when a tick passed
  // without anything to move, and at least once per tick while data flows
  // (a program whose child still holds its end), not on every step.
  int64_t looked_at = -1;
  auto from_program = [&]() {
    ssize_t n = ReadNow(ours, buf, sizeof buf);
    if (n > 0) {
      TelnetEncode(line->codec, std::string_view(buf, static_cast<std::size_t>(n)), &to_caller);
    } else if (n != -2) {
      program_open = false;
    }
    return n > 0;
  };
  auto to_line = [&]() {
    ssize_t w = WriteNow(line->fd, to_caller);
    if (w < 0) {
      line->hung_up = true;
    } else {
      to_caller.erase(0, static_cast<std::size_t>(w));
      moved += static_cast<uint64_t>(w);
    }
  };
  for (;;) {
    if (line->hung_up) {
      status = HangUpProgram(&ours, pid);
      return status;
    }
    const int64_t now = TickMs();
    if (!program_open || looked_at < 0 || now - looked_at >= kTickMs) {
      looked_at = now;
      if (program_calls->ended(pid, &status)) break;
    }
    if (stop != nullptr && stop(context, moved)) {
      stopped = true;
      break;
    }

    pollfd fds[2] = {{line->fd, 0, 0}, {ours, 0, 0}};
    if (from_caller && to_program.size() < kRelayBuffer && to_caller.size() < kRelayBuffer) {
      fds[0].events |= POLLIN;
    }
    if (!to_caller.empty()) fds[0].events |= POLLOUT;
    if (program_open && to_caller.size() < kRelayBuffer) fds[1].events |= POLLIN;
    if (!to_program.empty()) fds[1].events |= POLLOUT;
    if (poll(fds, 2, kTickMs) <= 0) {
      looked_at = -1;  // a tick without news: look at the program again
      continue;
    }

    const short line_events = fds[0].revents;
    if (line_events & POLLNVAL) line->hung_up = true;
    if ((line_events & (POLLIN | POLLHUP | POLLERR)) && (fds[0].events & POLLIN)) {
      ssize_t n = ReadNow(line->fd, buf, sizeof buf);
      if (n > 0) {
        moved += static_cast<uint64_t>(n);
        TelnetDecode(&line->codec, TelnetInput::kData,
                     std::string_view(buf, static_cast<std::size_t>(n)), &to_program);
      } else if (n != -2) {
        line->hung_up = true;
      }
    } else if (line_events & (POLLHUP | POLLERR)) {
      line->hung_up = true;
    }
    // Between whole escaped chunks, never inside one, and only while the
    // buffer has room: until then they stay owed in the codec, one per
    // option however many requests the caller sends.
    if (to_caller.size() < kRelayBuffer) TelnetTakeAnswers(&line->codec, &to_caller);
    if ((line_events & POLLOUT) && !to_caller.empty()) to_line();

    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (program_open) (void)from_program();
    }
    if ((fds[1].revents & POLLOUT) && !to_program.empty()) {
      ssize_t w = WriteNow(ours, to_program);
      if (w < 0) {
        to_program.clear();  // its end is closed: it takes nothing more
      } else {
        to_program.erase(0, static_cast<std::size_t>(w));
      }
    }
  }
  // The program has ended or is stopped: nothing of its group may go on.
  // Everything it wrote is in its socket by now; a stopped program's last
  // words are not worth a wait.
  status = EndGroup(pid, status);
  while (!stopped && program_open && to_caller.size() < 4 * kRelayBuffer && from_program()) {
  }
  ::close(ours);
  for (int waited = 0; !stopped && !to_caller.empty() && !line->hung_up && waited < kDrainMs;
       waited += kTickMs) {
    pollfd p{line->fd, POLLOUT, 0};
    if (poll(&p, 1, kTickMs) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) line->hung_up = true;
    if (p.revents & POLLOUT) to_line();
  }
  return status;
}
