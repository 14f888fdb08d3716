// The telnet relay's memory under a caller that floods requests and never
// reads, with a program that takes all it is given (through the relay's
// program seam, no process).
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/port_internal.h"

namespace {

struct Rig {
  int caller = -1, program = -1, door_line = -1;
  std::string flood;
  std::size_t sent = 0;
  std::size_t base = 0, peak = 0;
  bool ended = false;
};
Rig* rig = nullptr;

std::size_t Allocated() { return mallinfo2().uordblks; }

bool Ended(int, int* status) {
  *status = 0;
  return rig->ended;
}
void Signal(int, int) { rig->ended = true; }
const RelayProgramCalls kNoProcess = {Ended, Signal};

bool Turn(void* context, uint64_t) {
  Rig& r = *static_cast<Rig*>(context);
  r.peak = std::max(r.peak, Allocated());
  while (r.sent < r.flood.size()) {
    ssize_t w = send(r.caller, r.flood.data() + r.sent, std::min<std::size_t>(r.flood.size() - r.sent, 8192),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w <= 0) break;
    r.sent += static_cast<std::size_t>(w);
  }
  char sink[4096];
  while (recv(r.program, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  int waiting = 0;
  if (r.sent < r.flood.size() || ioctl(r.door_line, FIONREAD, &waiting) != 0 || waiting > 0) return false;
  close(r.caller);  // the caller hangs up at last: the relay's drain ends
  r.caller = -1;
  return true;
}

TEST(TelnetRelay, ACallerFloodingRequestsCostsNoMemory) {
  // 8 MB of DO 5 from a caller that reads nothing: before, every request
  // put an answer in the buffer toward it, 8 MB of them.
  Rig r;
  for (int i = 0; i < (8 << 20) / 3; ++i) r.flood += "\xff\xfd\x05";
  int line[2], program[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, line));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, program));
  r.caller = line[1];
  r.program = program[1];
  r.door_line = line[0];
  TelnetLine telnet;
  telnet.known = true;
  telnet.fd = line[0];
  (void)TelnetStart(&telnet.codec);
  rig = &r;
  PortSetRelayProgramCalls(&kNoProcess);
  r.base = Allocated();
  (void)PortRelayTelnet(&telnet, program[0], 1, true, Turn, &r);
  PortSetRelayProgramCalls(nullptr);
  rig = nullptr;
  EXPECT_EQ(r.flood.size(), r.sent) << "the relay read the whole flood";
  EXPECT_LT(r.peak - r.base, std::size_t{512 * 1024});
  if (r.caller >= 0) close(r.caller);
  close(program[1]);
  close(line[0]);
}

}  // namespace
