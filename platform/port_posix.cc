// The caller's line on a POSIX host.  A serial line or pty goes to raw
// mode; a socket or a pipe handed over by the BBS is used as it is.  The
// status word is put together the way a FOSSIL driver reports it, so the
// BBS's carrier mask works unchanged: carrier is DCD on a line with modem
// control, and otherwise "the other side has not hung up" (POLLHUP, EOF or
// EIO on read, EPIPE on write, or SIGHUP).  A "telnet:N" line is a
// socket that speaks telnet: its input is decoded before it is read ahead,
// its output escaped.
#include "platform/port.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/port_internal.h"
#include "platform/telnet.h"

// Defined in console_posix.cc: the local keyboard for the wait below.
int PosixConsoleKeyboardFd();
// Used by console_posix.cc's SIGTERM handler.
void PosixPortRestoreModesNow();

namespace {

constexpr std::size_t kReadAhead = 512;
constexpr int kSendWaitMs = 55;  // one tick

enum class LineKind { kDevice, kDescriptor, kStdio, kTelnet };

struct Line {
  bool open = false;
  uint16_t port = kLocalPort;
  LineKind kind = LineKind::kDevice;
  int in_fd = -1;
  int out_fd = -1;
  bool tty = false;
  bool modem_lines = false;  // DCD readable through TIOCMGET
  bool socket = false;
  bool saved_valid = false;
  termios saved{};
  bool hung_up = false;
  bool send_failed = false;
  // A telnet answer must not land between the halves of an escaped pair
  // of a block being written: it stays owed in the codec until the block's
  // end (one per option, however much the caller sends meanwhile).
  bool in_block = false;
  std::string input;  // bytes read ahead, oldest first
};

Line Port;
TelnetLine Telnet;

// A device line lent to a program stays open here, never read: while the
// program opens the line by name, a pty whose caller hung up cannot be freed
// and handed to another call under the same name, and the hang-up shows on
// this descriptor; a serial line keeps DTR up however the program closes.
struct HeldLine {
  uint16_t port = kLocalPort;
  int fd = -1;
};
HeldLine Held;

void DropHeldLine() {
  if (Held.fd >= 0) ::close(Held.fd);
  Held = HeldLine{};
}
volatile std::sig_atomic_t HangUpSignal = 0;
bool (*SendWatch)(uint32_t stalled_ticks) = nullptr;

// The send watch's view of one send.  A send the line takes at once is
// never looked at (nor is the clock read for it); once it has had to wait,
// the watch is asked on every pass with the ticks since a byte last went.
struct SendPace {
  bool waiting = false;
  uint32_t moved_at = 0;
  void Wait() {
    if (waiting) return;
    waiting = true;
    moved_at = TicksNow();
  }
  void Moved() {
    if (waiting) moved_at = TicksNow();
  }
  bool GivenUp() const {
    return waiting && SendWatch != nullptr && SendWatch(TicksNow() - moved_at);
  }
};

void OnHangUp(int) { HangUpSignal = 1; }
// A write to a closed pipe reports EPIPE instead of ending the process.  A
// handler rather than SIG_IGN: children get the default back on exec.
void OnBrokenPipe(int) {}

void InstallLineSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnHangUp;
  (void)sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnBrokenPipe;
  (void)sigaction(SIGPIPE, &sa, nullptr);
}

bool IsOpen(uint16_t port) { return Port.open && Port.port == port; }

bool ValidFd(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

bool IsTelnetSpec(const std::string& device) { return device.compare(0, 7, "telnet:") == 0; }

// "fd:N" and "telnet:N" give N, anything else -1.
int DescriptorOf(const std::string& device) {
  std::size_t skip = device.compare(0, 3, "fd:") == 0 ? 3 : IsTelnetSpec(device) ? 7 : 0;
  if (skip == 0) return -1;
  std::string digits = device.substr(skip);
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::atoi(digits.c_str());
}

speed_t SpeedFor(uint32_t baud) {
  struct Row { uint32_t baud; speed_t speed; };
  static const Row kSpeeds[] = {
      {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},    {4800, B4800},
      {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},  {115200, B115200},
  };
  for (const Row& r : kSpeeds) {
    if (r.baud == baud) return r.speed;
  }
  return B0;  // unknown: keep the line's speed
}

void MakeRaw(uint32_t baud) {
  termios t{};
  if (tcgetattr(Port.in_fd, &t) != 0) return;
  Port.saved = t;
  Port.saved_valid = true;
  cfmakeraw(&t);
  // CLOCAL: reads and writes do not depend on DCD, which is polled instead.
  // No HUPCL: releasing the line for a transfer program must not hang up.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t speed = SpeedFor(baud);
  if (speed != B0) {
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  if (tcsetattr(Port.in_fd, TCSANOW, &t) != 0 && speed != B0) {
    // The device refused the speed (a pty takes any); keep its own.
    cfsetispeed(&t, cfgetispeed(&Port.saved));
    cfsetospeed(&t, cfgetospeed(&Port.saved));
    (void)tcsetattr(Port.in_fd, TCSANOW, &t);
  }
}

// Sends the answers the telnet codec owes; false when the caller has gone
// (hung up) or the send watch gave the send up.
bool SendTelnetAnswers() {
  if (!TelnetOwesAnswers(Telnet.codec)) return true;
  std::string answers;
  TelnetTakeAnswers(&Telnet.codec, &answers);
  if (PortTelnetWriteAll(&Telnet, answers)) return true;
  if (Telnet.hung_up) Port.hung_up = true;
  return false;
}

// Reads what waits (without waiting) into the read-ahead buffer.  EOF or
// EIO means the other side has gone.
void FillInput(int wait_ms) {
  if (Port.hung_up || Port.input.size() >= kReadAhead) return;
  pollfd p{Port.in_fd, POLLIN, 0};
  int r = poll(&p, 1, wait_ms);
  if (r <= 0) return;
  if (p.revents & POLLIN) {
    char buf[kReadAhead];
    ssize_t n = ::read(Port.in_fd, buf, kReadAhead - Port.input.size());
    if (n > 0 && Port.kind == LineKind::kTelnet) {
      TelnetDecode(&Telnet.codec, TelnetInput::kKeys, std::string_view(buf, static_cast<std::size_t>(n)),
                   &Port.input);
      if (!Port.in_block) SendTelnetAnswers();
      return;
    }
    if (n > 0) {
      Port.input.append(buf, static_cast<std::size_t>(n));
      return;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) Port.hung_up = true;
    return;
  }
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) Port.hung_up = true;
}

bool CarrierUp() {
  if (HangUpSignal) Port.hung_up = true;
  if (Port.kind == LineKind::kTelnet && Telnet.hung_up) Port.hung_up = true;
  if (!Port.hung_up) {
    pollfd p{Port.in_fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      // Bytes the caller sent before hanging up are still taken.
      if (p.revents & POLLIN) FillInput(0);
      Port.hung_up = true;
    }
  }
  if (!Port.hung_up && Port.socket) FillInput(0);  // a closed peer reads as EOF
  if (Port.hung_up) {
    if (Port.kind == LineKind::kTelnet) Telnet.hung_up = true;
    return false;
  }
  if (Port.modem_lines) {
    int lines = 0;
    if (ioctl(Port.in_fd, TIOCMGET, &lines) == 0) return (lines & TIOCM_CAR) != 0;
  }
  return true;
}

// Writes what the line takes now; -1 when the other side has gone.
ssize_t WriteSome(const char* p, std::size_t n) {
  if (Port.socket) {
    ssize_t w = ::send(Port.out_fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return w < 0 ? 0 : w;
    return -1;
  }
  // The descriptor may be shared with the BBS or a child: non-blocking only
  // for the one write, so that neither ever sees the flag.
  int flags = fcntl(Port.out_fd, F_GETFL);
  bool toggled = flags >= 0 && !(flags & O_NONBLOCK) && fcntl(Port.out_fd, F_SETFL, flags | O_NONBLOCK) == 0;
  ssize_t w = ::write(Port.out_fd, p, n);
  int saved_errno = errno;
  if (toggled) (void)fcntl(Port.out_fd, F_SETFL, flags);
  if (w >= 0) return w;
  if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == EINTR) return 0;
  return -1;
}

// Writes a whole block while the carrier holds.
bool SendBlockNow(std::string_view bytes);

}  // namespace

std::string PortDeviceSpec(uint16_t port) {
  const char* value = std::getenv(("TOLVARN_PORT" + std::to_string(port)).c_str());
  if (value != nullptr && *value != '\0') return value;
  return "/dev/ttyS" + std::to_string(port);
}

bool PortIsStdio(uint16_t port) { return port != kLocalPort && PortDeviceSpec(port) == "stdio"; }

uint16_t PortInit(uint16_t port, uint32_t baud) {
  if (port == kLocalPort || IsOpen(port)) return kPortSignature;
  if (Port.open) PortDeinit(Port.port);
  Line line;
  line.port = port;
  std::string device = PortDeviceSpec(port);
  if (device == "stdio") {
    line.kind = LineKind::kStdio;
    line.in_fd = STDIN_FILENO;
    line.out_fd = STDOUT_FILENO;
    if (!ValidFd(line.in_fd) || !ValidFd(line.out_fd)) return 0;
  } else if (device.compare(0, 3, "fd:") == 0) {
    line.kind = LineKind::kDescriptor;
    line.in_fd = line.out_fd = DescriptorOf(device);
    if (!ValidFd(line.in_fd)) return 0;
  } else if (IsTelnetSpec(device)) {
    line.kind = LineKind::kTelnet;
    TelnetLine* telnet = PortTelnetLine(port);
    if (telnet == nullptr) return 0;
    line.in_fd = line.out_fd = telnet->fd;
    line.hung_up = telnet->hung_up;
  } else {
    line.kind = LineKind::kDevice;
    // O_NONBLOCK so that the open does not wait for carrier; our own open
    // file description keeps it, nobody else shares it.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    line.in_fd = line.out_fd = fd;
  }
  Port = std::move(line);
  Port.open = true;
  InstallLineSignals();
  struct stat st {};
  Port.socket = fstat(Port.in_fd, &st) == 0 && S_ISSOCK(st.st_mode);
  Port.tty = isatty(Port.in_fd);
  if (Port.tty && Port.kind != LineKind::kTelnet) {
    MakeRaw(baud);
    int lines = 0;
    Port.modem_lines = ioctl(Port.in_fd, TIOCMGET, &lines) == 0;
  }
  if (Port.kind == LineKind::kTelnet) {
    std::string offers = TelnetStart(&Telnet.codec);
    if (!offers.empty() && !PortTelnetWriteAll(&Telnet, offers)) Port.hung_up = true;
  }
  DropHeldLine();  // the line is the door's own again
  return kPortSignature;
}

void PortDeinit(uint16_t port) {
  if (!IsOpen(port)) return;
  if (Port.saved_valid) {
    termios t = Port.saved;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);  // keep the caller on the line
    (void)tcsetattr(Port.in_fd, TCSANOW, &t);  // no drain: a held line must not block the end
  }
  if (Port.kind == LineKind::kDevice) {
    DropHeldLine();
    Held = HeldLine{Port.port, Port.in_fd};
  }
  Port = Line{};
}

bool PortOpen(uint16_t port) { return IsOpen(port); }

// Called from a signal handler: a plain read of the line's state and one
// tcsetattr, both safe there.
void PosixPortRestoreModesNow() {
  if (!Port.open || !Port.saved_valid) return;
  termios t = Port.saved;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  (void)tcsetattr(Port.in_fd, TCSANOW, &t);
}

void PortSend(uint16_t port, uint8_t byte) {
  if (!IsOpen(port)) return;
  Port.send_failed = true;
  if (!CarrierUp()) return;
  if (Port.kind == LineKind::kTelnet) {
    std::string out;
    char c = static_cast<char>(byte);
    TelnetEncode(Telnet.codec, std::string_view(&c, 1), &out);
    Port.send_failed = !PortTelnetWriteAll(&Telnet, out);
    if (Telnet.hung_up) Port.hung_up = true;
    return;
  }
  pollfd p{Port.out_fd, POLLOUT, 0};
  if (poll(&p, 1, kSendWaitMs) <= 0 || !(p.revents & POLLOUT)) return;
  char c = static_cast<char>(byte);
  ssize_t w = WriteSome(&c, 1);
  if (w < 0) Port.hung_up = true;
  Port.send_failed = w != 1;
}

bool PortSendBlock(uint16_t port, std::string_view bytes) {
  if (!IsOpen(port)) return false;
  std::string escaped;
  if (Port.kind == LineKind::kTelnet) {
    TelnetEncode(Telnet.codec, bytes, &escaped);
    bytes = escaped;
  }
  Port.in_block = true;
  bool sent = SendBlockNow(bytes);
  Port.in_block = false;
  if (sent && Port.kind == LineKind::kTelnet) sent = SendTelnetAnswers();
  return sent;
}

namespace {

bool SendBlockNow(std::string_view bytes) {
  std::size_t done = 0;
  SendPace pace;
  while (done < bytes.size()) {
    if (!CarrierUp()) return false;
    if (pace.GivenUp()) return false;
    pollfd p{Port.out_fd, POLLOUT, 0};
    int r = poll(&p, 1, kSendWaitMs);
    if (r <= 0) {  // a full line or a signal: look at the carrier again
      pace.Wait();
      continue;
    }
    if (p.revents & (POLLERR | POLLNVAL)) {
      Port.hung_up = true;
      return false;
    }
    if (!(p.revents & POLLOUT)) {
      pace.Wait();
      continue;
    }
    ssize_t w = WriteSome(bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      Port.hung_up = true;
      return false;
    }
    if (w > 0) pace.Moved();
    done += static_cast<std::size_t>(w);
    if (done < bytes.size()) pace.Wait();
  }
  Port.send_failed = false;
  return true;
}

}  // namespace

uint8_t PortReceive(uint16_t port) {
  if (!IsOpen(port)) return 0;
  while (Port.input.empty()) {
    if (!CarrierUp()) return 0;
    FillInput(kSendWaitMs);
  }
  uint8_t b = static_cast<uint8_t>(Port.input[0]);
  Port.input.erase(0, 1);
  return b;
}

uint16_t PortPeek(uint16_t port) {
  if (!IsOpen(port)) return kPortNoByte;
  FillInput(0);
  if (Port.input.empty()) return kPortNoByte;
  return static_cast<uint8_t>(Port.input[0]);
}

uint16_t PortStatus(uint16_t port) {
  if (port == kLocalPort) return kPortAlwaysSet | kPortCarrier | kPortOutputRoom | kPortOutputEmpty;
  if (!IsOpen(port)) return kPortAlwaysSet;
  uint16_t status = kPortAlwaysSet;
  if (CarrierUp()) status |= kPortCarrier;
  FillInput(0);
  if (!Port.input.empty()) status |= kPortInputWaiting;
  pollfd p{Port.out_fd, POLLOUT, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & POLLOUT)) status |= kPortOutputRoom;
  if (Port.send_failed) status |= kPortSendFailed;
  return status;
}

void PortFlowControl(uint16_t port, uint8_t kinds) {
  if (!IsOpen(port) || !Port.tty) return;
  termios t{};
  if (tcgetattr(Port.in_fd, &t) != 0) return;
  if (kinds != 0) {
    t.c_cflag |= CRTSCTS;
    t.c_iflag |= IXON | IXOFF;
  } else {
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  }
  (void)tcsetattr(Port.in_fd, TCSANOW, &t);
}

void PortAwaitInput(uint16_t port, uint32_t milliseconds) {
  pollfd fds[2];
  nfds_t n = 0;
  if (IsOpen(port)) {
    if (!Port.input.empty() || Port.hung_up) return;
    fds[n++] = pollfd{Port.in_fd, POLLIN, 0};
  }
  int keyboard = PosixConsoleKeyboardFd();
  if (keyboard >= 0) fds[n++] = pollfd{keyboard, POLLIN, 0};
  (void)poll(fds, n, static_cast<int>(milliseconds));
}

bool PortIsTelnet(uint16_t port) {
  return port != kLocalPort && IsTelnetSpec(PortDeviceSpec(port));
}

TelnetLine* PortTelnetLine(uint16_t port) {
  if (port == kLocalPort) return nullptr;
  std::string device = PortDeviceSpec(port);
  if (!IsTelnetSpec(device)) return nullptr;
  int fd = DescriptorOf(device);
  if (!ValidFd(fd)) return nullptr;
  if (!Telnet.known || Telnet.port != port || Telnet.fd != fd) {
    Telnet = TelnetLine{};
    Telnet.known = true;
    Telnet.port = port;
    Telnet.fd = fd;
    InstallLineSignals();
  }
  return &Telnet;
}

bool PortTelnetWriteAll(TelnetLine* line, std::string_view bytes) {
  std::size_t done = 0;
  SendPace pace;
  while (done < bytes.size()) {
    if (HangUpSignal) line->hung_up = true;
    if (line->hung_up) return false;
    if (pace.GivenUp()) return false;
    pollfd p{line->fd, POLLOUT, 0};
    if (poll(&p, 1, kSendWaitMs) <= 0) {
      pace.Wait();
      continue;
    }
    if (p.revents & (POLLERR | POLLNVAL)) {
      line->hung_up = true;
      return false;
    }
    if (!(p.revents & POLLOUT)) {
      if (p.revents & POLLHUP) line->hung_up = true;
      pace.Wait();
      continue;
    }
    ssize_t w = ::send(line->fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) {
      // A telnet line that is not a socket (a pipe pair, in a test rig).
      w = ::write(line->fd, bytes.data() + done, bytes.size() - done);
    }
    if (w < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        pace.Wait();
        continue;
      }
      line->hung_up = true;
      return false;
    }
    if (w > 0) pace.Moved();
    done += static_cast<std::size_t>(w);
    if (done < bytes.size()) pace.Wait();
  }
  return true;
}

void PortSetSendWatch(bool (*watch)(uint32_t stalled_ticks)) { SendWatch = watch; }

bool PortLineAlive(uint16_t port) {
  if (port == kLocalPort) return true;
  if (HangUpSignal) return false;
  const std::string device = PortDeviceSpec(port);
  if (IsTelnetSpec(device)) {
    TelnetLine* line = PortTelnetLine(port);
    return line != nullptr && !line->hung_up;
  }
  int fd = device == "stdio" ? STDIN_FILENO : DescriptorOf(device);
  bool opened = false;
  bool held = false;
  if (fd < 0 && Held.fd >= 0 && Held.port == port) {
    fd = Held.fd;
    held = true;
  } else if (fd < 0 && device.compare(0, 3, "fd:") != 0) {
    // The line was open before the program: a device that is gone now (a
    // pty whose other side closed has no node any more, or gives EIO) has
    // lost its caller.
    fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != EIO && errno != ENXIO && errno != ENODEV && errno != ENOENT;
    opened = true;
  }
  if (fd < 0 || !ValidFd(fd)) return false;
  bool alive = true;
  pollfd p{fd, 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) alive = false;
  int lines = 0;
  if (alive && (opened || held) && ioctl(fd, TIOCMGET, &lines) == 0) alive = (lines & TIOCM_CAR) != 0;
  if (opened) ::close(fd);
  return alive;
}
