// Internal to the port layer and the launcher: the telnet side of a line
// that speaks telnet.  It outlives the port's own open state, because the
// door gives the line up around a transfer program (which then talks to
// the caller through the relay below) and takes it back afterwards with
// the options already agreed.
#ifndef TOLVARN_PLATFORM_PORT_INTERNAL_H_
#define TOLVARN_PLATFORM_PORT_INTERNAL_H_

#include <cstdint>
#include <string_view>

#include "platform/telnet.h"

struct TelnetLine {
  bool known = false;
  uint16_t port = 255;
  int fd = -1;
  TelnetState codec;
  bool hung_up = false;  // the caller has gone; stays so for the call
};

// The telnet line of port n ("telnet:N"), set up on first use; null when
// the port is not a telnet line or its descriptor is not open.
TelnetLine* PortTelnetLine(uint16_t port);

// Writes all bytes to the line, waiting while it is full; false (and
// hung_up set) when the caller has gone.
bool PortTelnetWriteAll(TelnetLine* line, std::string_view bytes);

// Relays a transfer program on one end of a socket pair (ours, the door's
// end, owned and closed here) to the caller's telnet line until the program
// ends, with the telnet coding both ways: what the caller sends is decoded
// for the program (and negotiation answered), what the program sends is
// escaped.  from_caller false: only the program's output is passed on (a
// compressor's screen output), the caller's keys stay in the line.  When
// the caller hangs up, the program's end is closed and it gets SIGHUP, as
// on a modem line.  stop (when not null) is asked every tick with the bytes
// moved on the caller's line so far; when it says so, the program is
// killed.  Whenever the program ends, what is left of its process group
// (its pid names the group) is killed.  Nothing is read from the caller
// while what is owed to the caller cannot drain.  Returns the program's
// wait status.
int PortRelayTelnet(TelnetLine* line, int ours, int pid, bool from_caller,
                    bool (*stop)(void* context, uint64_t moved), void* context);

// The relay's calls on its program: whether it has ended (its wait status
// then in *status; the host's leaves it unreaped), a signal to it (a
// negative pid names its process group), and reaping it (null: nothing to
// reap).  The host's process calls unless a harness without a process (the
// relay's fuzz target) puts its own here; null puts the host's back.
struct RelayProgramCalls {
  bool (*ended)(int pid, int* status);
  void (*signal)(int pid, int sig);
  void (*reap)(int pid, int* status) = nullptr;
};
void PortSetRelayProgramCalls(const RelayProgramCalls* calls);

#endif  // TOLVARN_PLATFORM_PORT_INTERNAL_H_
