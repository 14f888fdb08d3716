// The telnet relay under a caller that never reads.  The caller's line and
// the program's end are socket pairs; the program is this harness (no
// process: the relay's program calls are replaced), which takes all the
// relay gives it and writes its part of the input.  The input, after two
// knob bytes: the caller's bytes (sent again and again for some inputs)
// and, after a marker, the program's.  The property is memory,
// not time: the heap the relay holds while it runs stays within a bound
// that does not grow with what the caller sends.
#include <sanitizer/allocator_interface.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/port_internal.h"

namespace {

constexpr std::string_view kProgramMarker("\xff\x00PROGRAM\x00", 10);
// Both buffers of the relay at their bound, a read's escaped chunk and the
// answers owed, with the room a string takes as it grows.
constexpr std::size_t kMostHeld = 256 * 1024;

struct Run {
  int caller = -1;   // the caller's end of the line: never read
  int program = -1;  // the program's end of its socket pair
  int door_line = -1, door_program = -1;  // the relay's ends
  bool from_caller = true;
  std::string caller_bytes, program_bytes;
  std::size_t caller_at = 0, program_at = 0;
  std::size_t base = 0, peak = 0;
  int idle = 0;
  bool ended = false;
};
Run* current = nullptr;

bool Ended(int, int* status) {
  *status = 0;
  return current->ended;
}
void Signal(int, int) { current->ended = true; }
const RelayProgramCalls kNoProcess = {Ended, Signal};

std::size_t Pending(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Called by the relay every round: the harness's turn.
bool Turn(void* context, uint64_t) {
  Run& r = *static_cast<Run*>(context);
  r.peak = std::max(r.peak, __sanitizer_get_current_allocated_bytes());
  bool moved = false;
  auto feed = [&](int fd, const std::string& bytes, std::size_t* at) {
    while (*at < bytes.size()) {
      ssize_t w = send(fd, bytes.data() + *at, std::min<std::size_t>(bytes.size() - *at, 4096),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w <= 0) return;
      *at += static_cast<std::size_t>(w);
      moved = true;
    }
  };
  feed(r.caller, r.caller_bytes, &r.caller_at);
  feed(r.program, r.program_bytes, &r.program_at);
  char sink[16 * 1024];
  while (recv(r.program, sink, sizeof sink, MSG_DONTWAIT) > 0) moved = true;
  // Done when the relay has read all it will: everything sent and nothing
  // waiting for it (the caller's keys stay in the line when it does not
  // read them), or nothing moves for three turns (its buffers full).
  const bool caller_done =
      !r.from_caller || (r.caller_at == r.caller_bytes.size() && Pending(r.door_line) == 0);
  const bool program_done = r.program_at == r.program_bytes.size() && Pending(r.door_program) == 0;
  r.idle = moved ? 0 : r.idle + 1;
  if ((caller_done && program_done) || r.idle > 2) {
    // The caller hangs up at last, so the relay's drain of what it still
    // holds for the line ends at once.
    close(r.caller);
    r.caller = -1;
    return true;
  }
  return false;
}

void SmallBuffers(int fd) {
  int size = 4096;
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static bool once = [] {
    PortSetRelayProgramCalls(&kNoProcess);
    return true;
  }();
  (void)once;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  Run r;
  std::size_t marker = in.find(kProgramMarker);
  std::string_view caller = in.substr(0, marker);
  if (marker != std::string_view::npos) r.program_bytes = in.substr(marker + kProgramMarker.size());
  // The caller's bytes once; sent again up to 16 KB for one input in
  // four, and up to 512 KB (a flood, eight times what the relay buffers)
  // for one in 256, drawn from a hash of the whole input (a knob byte
  // would stay with an input's mutations and make most of them floods).
  // Keys the relay does not read are sent once.
  r.from_caller = (data[1] & 2) == 0;
  uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const std::size_t volume = !r.from_caller       ? caller.size()
                             : hash % 256 == 0 ? (512 << 10)
                             : hash % 4 == 0   ? (16 << 10)
                                               : caller.size();
  if (!caller.empty()) {
    while (r.caller_bytes.size() < volume) r.caller_bytes += caller;
  }

  int line[2], program[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) std::abort();
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, program) != 0) std::abort();
  for (int fd : {line[0], line[1], program[0], program[1]}) SmallBuffers(fd);
  r.caller = line[1];
  r.program = program[1];
  r.door_line = line[0];
  r.door_program = program[0];
  TelnetLine telnet;
  telnet.known = true;
  telnet.port = 1;
  telnet.fd = line[0];
  if (data[1] & 1) {
    std::string offers = TelnetStart(&telnet.codec);
    (void)offers;  // sent before the transfer, in a call
  }
  current = &r;
  // What the harness holds itself is allocated before: it does not count.
  r.base = __sanitizer_get_current_allocated_bytes();
  (void)PortRelayTelnet(&telnet, program[0], 4242, r.from_caller, Turn, &r);
  current = nullptr;
  if (r.caller >= 0) close(r.caller);
  close(r.program);
  close(line[0]);
  if (r.peak > r.base + kMostHeld) {
    std::fprintf(stderr, "the relay held %zu bytes for a caller who sent %zu and read none\n",
                 r.peak - r.base, r.caller_at);
    std::abort();
  }
  return 0;
}
