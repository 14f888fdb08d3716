// How much the door's telnet relay costs a download, against the same
// transfer without it, measured in the same run.  A packet of pseudo-random
// bytes (as compressed as a real one: every byte value, 255 among them) is
// sent with lrzsz's sz to rz:
//
//   floor: sz and rz on the two ends of one socket pair;
//   relay: sz on the program's end of the door's socket pair, the door's
//          PortRelayTelnet between it and a telnet line (a second socket
//          pair, binary both ways as negotiated with a real client), and
//          on the line's far end the caller: a thread that does what a
//          telnet client does (IAC IAC to 255, commands dropped, 255
//          doubled back) with rz behind it.
//
// Both are timed from the start of sz until rz has the whole file and both
// programs have ended; runs take turns.  The received file is compared
// with the packet.
//
// Usage: relay_bench [--size MB] [--repeat R] [--dir DIR]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/message_base.h"
#include "platform/port_internal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Options {
  int size_mb = 4;
  int repeat = 7;
  std::string dir;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: relay_bench [--size MB] [--repeat R] [--dir DIR]\n");
  std::exit(2);
}

// Starts program with its standard input and output on fd (standard error
// to /dev/null) in dir.
pid_t Spawn(const std::string& dir, int fd, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, 0);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void WaitFor(pid_t pid, const char* what) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", what, status);
    std::exit(1);
  }
}

std::vector<std::string> SendArgs(const std::string& packet) { return {"sz", "-q", "-b", packet}; }
std::vector<std::string> ReceiveArgs() { return {"rz", "-q", "-b", "-y"}; }

double Floor(const std::string& packet, const std::string& into) {
  int s[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) std::exit(1);
  auto start = BenchClock::now();
  pid_t sz = Spawn(fs::path(packet).parent_path(), s[0], SendArgs(packet));
  pid_t rz = Spawn(into, s[1], ReceiveArgs());
  ::close(s[0]);
  ::close(s[1]);
  WaitFor(sz, "sz");
  WaitFor(rz, "rz");
  return MsSince(start);
}

// The caller's telnet client: line bytes decoded for rz, rz's bytes
// escaped for the line, until told to stop.
void Caller(int line, int rz, const std::atomic<bool>* stop) {
  std::vector<char> in(64 * 1024), out;
  enum { kData, kIac, kVerb, kSub, kSubIac } state = kData;
  std::string to_line, to_rz;
  while (!stop->load()) {
    pollfd p[2] = {{line, POLLIN, 0}, {rz, POLLIN, 0}};
    if (!to_line.empty()) p[0].events |= POLLOUT;
    if (!to_rz.empty()) p[1].events |= POLLOUT;
    if (::poll(p, 2, 20) <= 0) continue;
    if (p[0].revents & POLLIN) {
      ssize_t n = ::recv(line, in.data(), in.size(), MSG_DONTWAIT);
      for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        switch (state) {
          case kData:
            if (c == 255) state = kIac; else to_rz += static_cast<char>(c);
            break;
          case kIac:
            if (c == 255) { to_rz += static_cast<char>(c); state = kData; }
            else if (c == 250) state = kSub;
            else if (c >= 251) state = kVerb;
            else state = kData;
            break;
          case kVerb: state = kData; break;
          case kSub: if (c == 255) state = kSubIac; break;
          case kSubIac: state = c == 240 ? kData : kSub; break;
        }
      }
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = ::recv(rz, in.data(), in.size(), MSG_DONTWAIT);
      for (ssize_t i = 0; i < n; ++i) {
        to_line += in[i];
        if (static_cast<unsigned char>(in[i]) == 255) to_line += in[i];
      }
    }
    if (!to_rz.empty()) {
      ssize_t w = ::send(rz, to_rz.data(), to_rz.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) to_rz.erase(0, static_cast<std::size_t>(w));
    }
    if (!to_line.empty()) {
      ssize_t w = ::send(line, to_line.data(), to_line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) to_line.erase(0, static_cast<std::size_t>(w));
    }
  }
}

double Relayed(const std::string& packet, const std::string& into, double* relay_cpu_ms) {
  int program[2], line[2], caller[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, program) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller) != 0) {
    std::exit(1);
  }
  TelnetLine telnet;
  telnet.known = true;
  telnet.fd = line[0];
  (void)TelnetStart(&telnet.codec);
  // As agreed with a client that takes binary both ways.
  telnet.codec.local[kTelnetBinary] = TelnetOptionState::kYes;
  telnet.codec.remote[kTelnetBinary] = TelnetOptionState::kYes;
  telnet.codec.local[kTelnetSuppressGoAhead] = TelnetOptionState::kYes;
  telnet.codec.remote[kTelnetSuppressGoAhead] = TelnetOptionState::kYes;
  std::atomic<bool> stop{false};
  auto start = BenchClock::now();
  pid_t rz = Spawn(into, caller[0], ReceiveArgs());
  ::close(caller[0]);
  std::thread client(Caller, line[1], caller[1], &stop);
  pid_t sz = Spawn(fs::path(packet).parent_path(), program[0], SendArgs(packet));
  ::close(program[0]);
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  int status = PortRelayTelnet(&telnet, program[1], sz, true, nullptr, nullptr);
  ::getrusage(RUSAGE_THREAD, &after);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sz through the relay failed (status %d)\n", status);
    std::exit(1);
  }
  WaitFor(rz, "rz");
  double ms = MsSince(start);
  stop = true;
  client.join();
  ::close(caller[1]);
  ::close(line[0]);
  ::close(line[1]);
  auto cpu = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  *relay_cpu_ms += cpu(after) - cpu(before);
  return ms;
}

void CheckReceived(const std::string& packet, const std::string& into) {
  std::string sent, got;
  const std::string name = into + fs::path(packet).filename().string();
  if (!ReadHost(packet, &sent) || !ReadHost(name, &got) || sent != got) {
    std::fprintf(stderr, "the received file differs from the packet\n");
    std::exit(3);
  }
  ::unlink(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseBenchOptions(argc, argv, {
          {.name = "--size", .count = &o.size_mb},
          {.name = "--repeat", .count = &o.repeat},
          {.name = "--dir", .text = &o.dir},
      }) ||
      o.size_mb <= 0 || o.size_mb > 512 || o.repeat <= 0) {
    Usage();
  }
  const bool temporary = o.dir.empty();
  const fs::path root = bench_base::ScratchDir(o.dir, "tolvarn-relay-bench-");
  const std::string packet = root.string() + "/BENCH.QWK";
  const std::string into = root.string() + "/in/";
  fs::create_directories(into);
  {
    std::string bytes(static_cast<std::size_t>(o.size_mb) << 20, '\0');
    Dice dice;
    for (char& c : bytes) c = static_cast<char>(dice.Roll(256));
    int fd = ::open(packet.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::fprintf(stderr, "cannot write %s\n", packet.c_str());
      return 1;
    }
    ::close(fd);
  }
  std::printf("relay_bench: sz to rz, %d MB packet, scratch %s\n", o.size_mb, root.c_str());
  std::vector<double> floor_ms, relay_ms;
  double relay_cpu = 0;
  for (int r = 0; r < o.repeat; ++r) {
    floor_ms.push_back(Floor(packet, into));
    CheckReceived(packet, into);
    relay_ms.push_back(Relayed(packet, into, &relay_cpu));
    CheckReceived(packet, into);
  }
  std::printf("floor  sz -> rz over one socket pair: best %.1f ms, median %.1f  [runs %s]\n",
              Best(floor_ms), Median(floor_ms), Runs(floor_ms).c_str());
  std::printf("relay  sz -> door relay -> telnet line -> client -> rz: best %.1f ms, median %.1f  "
              "[runs %s]\n",
              Best(relay_ms), Median(relay_ms), Runs(relay_ms).c_str());
  std::printf("ratio  relay / floor = %.2f best to best, %.2f median to median (target 1.05)\n",
              Best(relay_ms) / Best(floor_ms), Median(relay_ms) / Median(floor_ms));
  std::printf("cpu    the relay's own thread: %.1f ms per transfer (mean)\n", relay_cpu / o.repeat);
  std::printf("bytes  every received file identical to the packet\n");
  if (temporary) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return 0;
}
