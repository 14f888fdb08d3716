// Tests of the local console on a pty: raw keyboard, modes given back,
// the bottom status row and the signal hooks.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/ioctl.h>
#include <termios.h>

#include "platform/console_test_helper.h"
#include "tests/pty_util.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty.master, 0);
    termios t{};
    tcgetattr(pty.slave, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    tcsetattr(pty.slave, TCSANOW, &t);
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ioctl(pty.master, TIOCSWINSZ, &ws);
    ASSERT_TRUE(ConsoleUseDeviceForTest(pty.slave_path));
  }
  void TearDown() override { (void)ConsoleUseDeviceForTest(""); }
  tcflag_t LocalModes() {
    termios t{};
    tcgetattr(pty.slave, &t);
    return t.c_lflag & (ICANON | ECHO | ISIG);
  }
  TestPty pty;
};

TEST_F(ConsoleTest, CtrlCIsAKeyAndModesComeBack) {
  EXPECT_EQ(0u, LocalModes());
  EXPECT_FALSE(ConsoleKeyWaiting());
  EXPECT_EQ(0, ConsoleReadKey());
  pty.Type("\x03");
  EXPECT_TRUE(ConsoleKeyWaiting());
  EXPECT_EQ(3, ConsoleReadKey());
  // Around a program the keys stay raw and the door's: no program reads
  // the console.
  ConsoleSuspend();
  EXPECT_EQ(0u, LocalModes());
  EXPECT_FALSE(ConsoleKeyboardActive());
  pty.Type("");
  EXPECT_EQ(0x18, ConsoleProgramKey());
  EXPECT_EQ(0, ConsoleProgramKey());
  ConsoleResume();
  EXPECT_EQ(0u, LocalModes());
  EXPECT_TRUE(ConsoleKeyboardActive());
  ConsoleRestore();
  EXPECT_EQ(static_cast<tcflag_t>(ICANON | ECHO | ISIG), LocalModes());
}

TEST_F(ConsoleTest, BottomLineKeepsTheCursor) {
  ConsoleScreen screen = ConsoleScreenInfo();
  EXPECT_TRUE(screen.present);
  EXPECT_EQ(30, screen.rows);
  EXPECT_TRUE(screen.colour);
  ConsoleDrawBottomLine("S");
  std::string drawn = "\x1b" "D" "\x1b[A" "\x1b" "7" "\x1b[30;1HS" "\x1b" "8";
  EXPECT_EQ(drawn, pty.Read(drawn.size()));
  ConsoleClearBottomLine();
  std::string cleared = "\x1b" "7" "\x1b[30;1H" "\x1b[2K" "\x1b" "8";
  EXPECT_EQ(cleared, pty.Read(cleared.size()));
}

TEST_F(ConsoleTest, DetachedConsoleShowsAndReadsNothing) {
  pty.Type("k");
  ConsoleDetach();
  EXPECT_FALSE(ConsoleKeyWaiting());
  EXPECT_FALSE(ConsoleScreenInfo().present);
  ConsoleEcho("hidden");
  ConsoleDrawBottomLine("S");
  // Nothing came before this marker, written straight to the device.
  (void)!write(pty.slave, "#", 1);
  EXPECT_EQ("#", pty.Read(1));
}

using ConsoleDeathTest = ConsoleTest;

TEST_F(ConsoleDeathTest, TerminateSignalRaisesAFlagAndASecondOneEnds) {
  ConsoleTerminateHookInstall();
  EXPECT_FALSE(ConsoleTerminateRequested());
  EXPECT_EXIT(
      {
        std::raise(SIGTERM);
        if (!ConsoleTerminateRequested() || LocalModes() != 0) std::_Exit(2);
        std::raise(SIGTERM);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "");
  // The second signal gave the keyboard its modes back before ending.
  EXPECT_EQ(static_cast<tcflag_t>(ICANON | ECHO | ISIG), LocalModes());
}

TEST(ConsoleBreakTest, InterruptOnlyRaisesTheFlag) {
  volatile std::sig_atomic_t flag = 0;
  ConsoleBreakHookInstall(&flag);
  std::raise(SIGINT);
  EXPECT_EQ(1, flag);
  ConsoleBreakHookRelease();
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(SIG_DFL, now.sa_handler);
}

}  // namespace
