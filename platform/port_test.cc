// Tests of the caller's line on ptys, sockets and descriptors: status word,
// carrier, read-ahead and the modes given back.
#include "platform/port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "tests/pty_util.h"

namespace {

TEST(PortDeviceSpecTest, EnvironmentNamesTheLine) {
  struct Case {
    uint16_t port;
    const char* value;  // nullptr: not set
    const char* device;
    bool stdio;
  };
  // The second row holds the rule that an empty value counts as not set.
  const Case kCases[] = {
      {3, nullptr, "/dev/ttyS3", false},
      {3, "", "/dev/ttyS3", false},
      {0, "/dev/pts/7", "/dev/pts/7", false},
      {1, "fd:5", "fd:5", false},
      {2, "stdio", "stdio", true},
  };
  for (const Case& c : kCases) {
    std::string name = "TOLVARN_PORT" + std::to_string(c.port);
    // Each row sets or clears the variable itself, so a value inherited from the shell cannot
    // decide the result.
    if (c.value) setenv(name.c_str(), c.value, 1); else unsetenv(name.c_str());
    EXPECT_EQ(c.device, PortDeviceSpec(c.port)) << name;
    EXPECT_EQ(c.stdio, PortIsStdio(c.port)) << name;
    unsetenv(name.c_str());
  }
  EXPECT_FALSE(PortIsStdio(kLocalPort));
}

TEST(PortDeviceSpecTest, TelnetLines) {
  struct Case {
    const char* value;
    // The last row shows that the prefix counts only at the start of the value, not somewhere
    // within a path.
    bool telnet;
  } cases[] = {{"telnet:5", true}, {"fd:5", false}, {"stdio", false}, {"/dev/telnet:5", false}};
  for (const Case& c : cases) {
    setenv("TOLVARN_PORT2", c.value, 1);
    EXPECT_EQ(c.telnet, PortIsTelnet(2)) << c.value;
  }
  unsetenv("TOLVARN_PORT2");
  EXPECT_FALSE(PortIsTelnet(kLocalPort));
}

TEST(PortInitTest, LinesThatCannotBeOpenedHaveNoDriver) {
  // Both kinds of failure are covered: values that are no descriptor number at all, and 999999,
  // which is well formed but not open in the test process.
  const char* kBad[] = {"/nonexistent/tty", "fd:", "fd:x1", "fd:999999", "fd:1234567",
                        "telnet:", "telnet:x", "telnet:999999"};
  for (const char* device : kBad) {
    setenv("TOLVARN_PORT4", device, 1);
    EXPECT_EQ(0, PortInit(4, 0)) << device;
    EXPECT_FALSE(PortOpen(4)) << device;
  }
  unsetenv("TOLVARN_PORT4");
  EXPECT_EQ(kPortSignature, PortInit(kLocalPort, 0));
}

// Runs port 0 on the slave side of a pty while the test plays the caller on the master. The
// fixture keeps its own slave descriptor, through which it can read the terminal modes before,
// during and after the port's use of the line.
class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty.master, 0);
    termios t{};
    tcgetattr(pty.slave, &t);
    // The modes start out as the opposite of what the tests expect later: line editing and echo
    // on, so that raw mode and its undoing both show, and HUPCL on, so that its clearing shows.
    t.c_lflag |= ICANON | ECHO;
    t.c_cflag |= HUPCL;
    tcsetattr(pty.slave, TCSANOW, &t);
    setenv("TOLVARN_PORT0", pty.slave_path.c_str(), 1);
  }
  void TearDown() override {
    // This also runs after a test that has already released the port, so a second PortDeinit must
    // do no harm.
    PortDeinit(0);
    unsetenv("TOLVARN_PORT0");
  }
  termios Modes() {
    termios t{};
    tcgetattr(pty.slave, &t);
    return t;
  }
  TestPty pty;
};

TEST_F(PtyPortTest, RawAtTheCallersSpeedAndBackOnDeinit) {
  ASSERT_EQ(kPortSignature, PortInit(0, 19200));
  EXPECT_EQ(0u, Modes().c_lflag & (ICANON | ECHO));
  termios modes = Modes();
  EXPECT_EQ(B19200, cfgetospeed(&modes));
  EXPECT_EQ(kPortSignature, PortInit(0, 19200)) << "an open port stays open";
  PortDeinit(0);
  EXPECT_FALSE(PortOpen(0));
  EXPECT_NE(0u, Modes().c_lflag & ICANON);
  // HUPCL is the exception to giving the modes back: SetUp turned it on, yet it must be off now,
  // since with it the last close of the line would drop the caller.
  EXPECT_EQ(0u, Modes().c_cflag & HUPCL) << "a released line must not hang up";
}

TEST_F(PtyPortTest, FlowControlTurnsBothKindsOnAndOff) {
  ASSERT_EQ(kPortSignature, PortInit(0, 0));
  PortFlowControl(0, 0xFF);
  EXPECT_NE(0u, Modes().c_cflag & CRTSCTS);
  // The cast gives both sides the unsigned type of c_iflag, as IXON and IXOFF are plain int
  // constants.
  EXPECT_EQ(static_cast<tcflag_t>(IXON | IXOFF), Modes().c_iflag & (IXON | IXOFF));
  PortFlowControl(0, 0);
  EXPECT_EQ(0u, Modes().c_cflag & CRTSCTS);
  EXPECT_EQ(0u, Modes().c_iflag & (IXON | IXOFF));
}

TEST_F(PtyPortTest, StatusPeekAndReceive) {
  ASSERT_EQ(kPortSignature, PortInit(0, 0));
  uint16_t status = PortStatus(0);
  EXPECT_NE(0, status & kPortCarrier);
  EXPECT_NE(0, status & kPortAlwaysSet);
  EXPECT_EQ(0, status & kPortInputWaiting);
  // With nothing typed, a peek must return at once with its own marker instead of waiting for a
  // key.
  EXPECT_EQ(kPortNoByte, PortPeek(0));
  pty.Type("ab");
  EXPECT_NE(0, PortStatus(0) & kPortInputWaiting);
  EXPECT_EQ('a', PortPeek(0));
  EXPECT_EQ('a', PortPeek(0)) << "read-ahead leaves the byte";
  EXPECT_EQ('a', PortReceive(0));
  EXPECT_EQ('b', PortReceive(0));
  PortSend(0, 'z');
  EXPECT_EQ(0, PortStatus(0) & kPortSendFailed);
  EXPECT_TRUE(PortSendBlock(0, "xyz"));
  // The single byte and the block must arrive in the order they were sent: "z" and then "xyz".
  EXPECT_EQ("zxyz", pty.Read(4));
  pty.HangUp();
  EXPECT_EQ(0, PortStatus(0) & kPortCarrier);
  EXPECT_FALSE(PortSendBlock(0, "lost"));
  // Once the caller is gone a receive must come back with 0; waiting for a byte would hang the
  // door.
  EXPECT_EQ(0, PortReceive(0));
}

TEST(DescriptorPortTest, SocketHandedOverStaysOpenForTheChild) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  setenv("TOLVARN_PORT1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  // A socket has no terminal modes or speed, so PortInit must succeed here even though 2400 cannot
  // be applied.
  ASSERT_EQ(kPortSignature, PortInit(1, 2400));
  EXPECT_TRUE(PortSendBlock(1, "abc"));
  char buf[8] = {};
  EXPECT_EQ(3, read(sv[1], buf, sizeof buf));
  EXPECT_EQ("abc", std::string(buf, 3));
  ASSERT_EQ(1, write(sv[1], "q", 1));
  EXPECT_EQ('q', PortReceive(1));
  EXPECT_NE(0, PortStatus(1) & kPortCarrier);
  close(sv[1]);
  EXPECT_EQ(0, PortStatus(1) & kPortCarrier) << "the peer closed";
  PortDeinit(1);
  EXPECT_NE(-1, fcntl(sv[0], F_GETFD)) << "the descriptor is inherited, not closed";
  // O_NONBLOCK belongs to the open file description, which a child shares through its inherited
  // copy. Left on, it would make the child's reads fail with EAGAIN instead of waiting.
  EXPECT_EQ(0, fcntl(sv[0], F_GETFL) & O_NONBLOCK);
  close(sv[0]);
  unsetenv("TOLVARN_PORT1");
}

TEST(PortStatusTest, LocalAndClosedPorts) {
  EXPECT_NE(0, PortStatus(kLocalPort) & kPortCarrier);
  // Port 7 is opened by no test here, so it stands for a closed port: no carrier and no byte,
  // whereas the local port above always shows carrier.
  EXPECT_EQ(0, PortStatus(7) & kPortCarrier);
  EXPECT_EQ(kPortNoByte, PortPeek(7));
}

}  // namespace

namespace {

// Opens a pty pair of which nobody holds the slave: the door's open is then
// the only one, as on a caller's line.
int OpenUnheldPty(std::string* name) {
  // O_NOCTTY keeps the new pty from becoming the test process's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  *name = ptsname(master);
  return master;
}

// A line lent to a program stays the door's: when the caller hangs up
// before the program has opened the line by its name, the door sees the
// hang-up, and the name is not handed to the next pty made meanwhile (the
// program would open another node's caller).
TEST(LentLineTest, AHangUpBeforeTheProgramOpensTheLineIsSeen) {
  std::string name;
  int master = OpenUnheldPty(&name);
  ASSERT_GE(master, 0);
  setenv("TOLVARN_PORT5", name.c_str(), 1);
  ASSERT_EQ(kPortSignature, PortInit(5, 38400));
  PortDeinit(5);  // lent
  // No one else has the slave open, so the door must still be able to watch the line after
  // PortDeinit.
  EXPECT_TRUE(PortLineAlive(5));
  close(master);  // the caller hangs up
  std::string next_name;
  // The system may give a freed pty number to the next pty opened. If nothing held the first slave
  // any more, this call could return the same name, and the comparison below would fail.
  int next = OpenUnheldPty(&next_name);
  ASSERT_GE(next, 0);
  EXPECT_NE(name, next_name);
  EXPECT_FALSE(PortLineAlive(5));
  close(next);
  unsetenv("TOLVARN_PORT5");
}

}  // namespace
