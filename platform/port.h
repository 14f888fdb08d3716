// The caller's line, reached the way the door once reached its FOSSIL serial
// driver: numbered ports, a signature on initialisation, single-byte send
// and receive, read-ahead, a status word and flow control.
//
// Port n is the device named by the environment variable TOLVARN_PORT<n>,
// or /dev/ttyS<n> when it is not set.  The value may also be "fd:N", a line
// the BBS handed over already open (a socket, for instance), "telnet:N",
// such a socket speaking telnet (see PortIsTelnet), or "stdio",
// the door's own standard input and output (doors run under a pty); with
// "stdio" there is no local console.  Port 255 is the local console itself
// and is never opened here.
#ifndef TOLVARN_PLATFORM_PORT_H_
#define TOLVARN_PLATFORM_PORT_H_

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint16_t kLocalPort = 255;
// What PortInit answers when the line could be opened.
constexpr uint16_t kPortSignature = 0x1954;
// Read-ahead answer when no byte waits.
constexpr uint16_t kPortNoByte = 0xFFFF;

// Status word bits (AL in the low byte, AH in the high byte).
enum PortStatusBit : uint16_t {
  kPortAlwaysSet = 0x0008,      // AL bit 3, set as FOSSIL drivers do
  kPortCarrier = 0x0080,        // AL bit 7: carrier detect
  kPortInputWaiting = 0x0100,   // AH bit 0
  kPortOutputRoom = 0x2000,     // AH bit 5
  kPortOutputEmpty = 0x4000,    // AH bit 6
  kPortSendFailed = 0x8000,     // AH bit 7: the last send did not go out
};

// The device name of port n: "stdio", "fd:N" or a device path.  Launchers
// use it for "COMn" redirection and transfer scripts follow the same rule.
std::string PortDeviceSpec(uint16_t port);
// True when port n is the door's own standard input and output.
bool PortIsStdio(uint16_t port);
// True when port n is "telnet:N": a socket the BBS handed over that speaks
// telnet.  The door negotiates on it (it echoes, suppresses go-ahead and
// asks for binary both ways), strips every telnet command from the input,
// folds CR NUL and CR LF into CR and doubles 255 on output.  A transfer
// program cannot speak telnet: the launcher relays it.
bool PortIsTelnet(uint16_t port);

// Opens the line (a tty goes to raw mode at `baud` where the device takes
// a speed; 0 keeps its speed).  Answers kPortSignature, or 0 when the
// device cannot be opened ("driver not found").  Opening an open port
// keeps it.
[[nodiscard]] uint16_t PortInit(uint16_t port, uint32_t baud);
// Closes the device so that another program can open it; a tty gets its
// old modes back.  An "fd:", "telnet:" or "stdio" line stays open for a
// child to inherit (a telnet line through the launcher's relay).
void PortDeinit(uint16_t port);
bool PortOpen(uint16_t port);
// Why PortInit would fail for port n, judged without opening the line (an
// open and close could drop a modem's DTR): empty when it would open.
// "/dev/ttyS0 (TOLVARN_PORT0 not set): file not found", "fd:5: descriptor
// 5 is not open".
std::string PortProbe(uint16_t port);

// Sends one byte; the status word tells whether it went out.
void PortSend(uint16_t port, uint8_t byte);
// Sends bytes in as few writes as the line takes.  True when all went out;
// false as soon as the carrier is gone (the rest is not sent).
[[nodiscard]] bool PortSendBlock(uint16_t port, std::string_view bytes);
// Asked on every pass of a send that waits for the line (PortSendBlock,
// PortSend on a telnet line, the telnet answers), with the ticks since a
// byte last went out.  True gives the send up: it returns false, and the
// carrier is not taken for lost.  Null (the default): sends wait for as
// long as the carrier holds.
void PortSetSendWatch(bool (*watch)(uint32_t stalled_ticks));

// Whether the caller is still on a line the door gave up for a transfer
// program (PortDeinit): no hang-up signal came, a telnet or "fd:"/"stdio"
// line is not hung up, a device can still be opened and shows carrier
// where it has modem lines.  True for port 255.
bool PortLineAlive(uint16_t port);

// Waits for one byte and takes it (0 when the carrier is lost meanwhile).
uint8_t PortReceive(uint16_t port);
// The next byte, left waiting, or kPortNoByte.
uint16_t PortPeek(uint16_t port);
// The status word (PortStatusBit).  A closed port reports no carrier.
uint16_t PortStatus(uint16_t port);
// Flow control: kinds 0xFF = RTS/CTS and XON/XOFF on, 0 = off.
void PortFlowControl(uint16_t port, uint8_t kinds);

// Waits up to milliseconds until the port (when open) or the local
// keyboard (when active) has input, the line drops or a signal arrives.
void PortAwaitInput(uint16_t port, uint32_t milliseconds);

#endif  // TOLVARN_PLATFORM_PORT_H_
