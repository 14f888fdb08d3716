// Tests of the caller's line and the local echo, line input and the
// watchdog, on ptys standing in for the line and the console.
#include "ui/remote_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/run_values.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_test_helper.h"
#include "platform/port.h"
#include "tests/caller_line.h"
#include "tests/test_clock.h"

namespace {

// The clock stands still unless a test gives it a step (tests/test_clock.h).
class RemoteIoTest : public CallerLineTest {
 protected:
  void SetUp() override {
    CallerLineTest::SetUp();
    ::Run.OutputMode = 2;
  }
};

TEST_F(RemoteIoTest, SendTranslatesForTheCallerAndEchoesAnsi) {
  ::Run.OutputMode = 3;
  SendText(0, "[cyan on black]Hi");
  SendLine(0, "[cls]");
  EXPECT_EQ(std::string("\x16\x01\x03Hi\x0c\r\n"), line.Read(8));
  EXPECT_EQ(std::string("\x1b[0;40;36mHi\x1b[H\x1b\x1b[0;30;36m\x1b[2J\x1b[J\r\n"),
            console.Read(35));
}

TEST_F(RemoteIoTest, LocalModeUsesOnlyTheConsole) {
  FossilDeinit(0);
  line.HangUp();  // a line would have no carrier: local mode never looks
  ::Run.PortNumber = kLocalPort;
  ::Run.LocalMode = true;
  EXPECT_TRUE(SendChar(kLocalPort, 'x'));
  EXPECT_TRUE(CarrierPresent(kLocalPort));
  SendText(kLocalPort, "ok");
  EXPECT_EQ("ok", console.Read(2));
  EXPECT_FALSE(PortOpen(0));
  console.Type("k");
  EXPECT_EQ('k', WaitKey(kLocalPort));
  ::Run.AbortFlag = 1;
  EXPECT_TRUE(CheckAbort(kLocalPort));
  EXPECT_FALSE(CheckAbort(kLocalPort));
}

TEST_F(RemoteIoTest, WaitKeyTakesKeysFromBothSides) {
  struct Case {
    const char* remote;
    std::string local;
    std::string keys;  // what successive waits return
    const char* why;
  };
  const Case kCases[] = {
      {"r", "", "r", "caller's key"},
      {"", "l", "l", "sysop's key"},
      {"r", "l", "lr", "a local key wins the pass"},
      {"", std::string("\0;", 2), ";", "extended key: the 0 is skipped"},
      {"\x03", "", "\x03", "Ctrl-C is an ordinary key here"},
  };
  for (const Case& c : kCases) {
    console.Type(c.local);
    line.Type(c.remote);
    std::string got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got += static_cast<char>(WaitKey(0));
    EXPECT_EQ(c.keys, got) << c.why;
  }
}

// lrzsz's rz repeats its closing header when it missed the sender's last
// bytes; at a menu its "d" and CR would start a download.
constexpr char kRepeatedZfin[] = "**\x18" "B0800000000022d\r\x8a";

TEST_F(RemoteIoTest, WhatATransferProgramLeavesOnTheLineIsNoKey) {
  TestTicks.Step = 4;  // every reading of the clock moves it on: quiet comes fast
  FossilDeinit(0);  // a transfer program has the line
  line.Type(kRepeatedZfin);
  FossilInit(0);
  // The caller types once the line has been quiet; keys typed meanwhile
  // go with the noise, so the key is typed until it is taken.
  std::atomic<bool> taken = false;
  std::thread caller([&] {
    for (int i = 0; i < 40 && !taken; ++i) {
      line.Type("Q");
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  const uint8_t key = WaitKey(0);
  taken = true;
  caller.join();
  EXPECT_EQ('Q', key);
  // Only the first wait after the transfer drains: later keys come at once.
  line.Type(kRepeatedZfin);
  EXPECT_EQ('*', WaitKey(0));
}

TEST_F(RemoteIoTest, WithoutATransferTheLineIsNotDrained) {
  TestTicks.Step = 4;
  line.Type("d\r");
  EXPECT_EQ('d', WaitKey(0));
  EXPECT_EQ('\r', WaitKey(0));
}

TEST_F(RemoteIoTest, CheckAbortLeavesTheStopKeyWaiting) {
  struct Case {
    const char* typed;
    bool stop;
  };
  const Case kCases[] = {{"\x03", true}, {"\x0b", true}, {"a", false}};
  for (const Case& c : kCases) {
    line.Type(c.typed);
    EXPECT_EQ(c.stop, CheckAbort(0)) << int(c.typed[0]);
    EXPECT_EQ(c.typed[0], static_cast<char>(WaitKey(0))) << int(c.typed[0]);
  }
  EXPECT_FALSE(CheckAbort(0));
}

TEST_F(RemoteIoTest, SysopCtrlCDuringEchoRaisesAbort) {
  struct Case {
    std::string key;
    bool stop;
  };
  const Case kCases[] = {{"\x03", true}, {"\x0b", true}, {"x", false}};
  for (const Case& c : kCases) {
    // The keyboard is looked at every few milliseconds, not for every write.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    console.Type(c.key);
    SendText(0, "some text");
    EXPECT_EQ(c.stop, CheckAbort(0)) << int(c.key[0]);
    EXPECT_FALSE(ConsoleKeyWaiting()) << "keys seen during the echo are used up";
  }
  EXPECT_EQ('x', WaitKey(0)) << "an ordinary key seen during the echo is kept";
}

TEST_F(RemoteIoTest, KeysTypedAheadDuringTheEchoAreKept) {
  TestTicks.Step = 400;  // a wait nobody answers ends the test instead of hanging it
  ::Run.MinutesLeft = 30000;
  // A paste: every key arrives while the ones before it are echoed.
  console.Type("1 2 3 300\r" "ab\x03" "cd\r");
  std::string text;
  ReadLine(0, &text);
  EXPECT_EQ("1 2 3 300", text);
  ReadLine(0, &text);
  EXPECT_EQ("abcd", text) << "^C stops, the keys around it stay";
  EXPECT_TRUE(CheckAbort(0));
}

TEST_F(RemoteIoTest, ReadLineEditsAndEchoes) {
  TestTicks.Step = 400;  // a wait nobody answers ends the test instead of hanging it
  ::Run.MinutesLeft = 30000;
  struct Case {
    std::string start;
    std::string typed;
    std::string line;
    std::string echo;
    const char* why;
  };
  const Case kCases[] = {
      {PreReadKey('a'), "bc\x08" "d\r", "abd", "abc\b \bd", "pre-read key, backspace"},
      {PreReadKey('\r'), "", "", "", "pre-read CR returns at once"},
      {"", "\x08x\r", "x", "x", "backspace on an empty line sends nothing"},
      {"old text", "y\r", "y", "y", "any other line is replaced"},
      {PreReadKey(1), "z\x01\r", "z", "z", "keys below 32 are ignored"},
      {"", "ab\x7f\r", "a", "ab\b \b", "DEL erases like backspace"},
      {"", std::string(256, 'q') + "\r", std::string(255, 'q'), std::string(256, 'q'), "full line"},
  };
  for (const Case& c : kCases) {
    line.Type(c.typed);
    std::string text = c.start;
    ReadLine(0, &text);
    EXPECT_EQ(c.line, text) << c.why;
    (void)SendChar(0, '#');
    EXPECT_EQ(c.echo, line.ReadUntil("#")) << c.why;
    EXPECT_EQ(c.echo, console.Read(c.echo.size())) << c.why;
  }
}

TEST_F(RemoteIoTest, MinutesAreChargedAtTheNextWait) {
  ::Run.MinutesLeft = 10;
  TestTicks.Now = 3 * kTicksPerMinute + 5;  // long work with no wait in between
  line.Type("a");
  EXPECT_EQ('a', WaitKey(0));
  EXPECT_EQ(7, ::Run.MinutesLeft);
  EXPECT_EQ(3, ::Run.MinutesUsed);
}

TEST_F(RemoteIoTest, IdleClockRestartsAtEveryWait) {
  Config.IdleTime = 3;
  TestTicks.Now = 2 * kTicksPerMinute;
  line.Type("a");
  EXPECT_EQ('a', WaitKey(0));
  TestTicks.Now += 2 * kTicksPerMinute;
  line.Type("b");
  EXPECT_EQ('b', WaitKey(0));
}

TEST_F(RemoteIoTest, ReleasedHooksCountNoTicks) {
  ::Run.MinutesLeft = 10;
  ReleaseHooks();
  TestTicks.Now += 5 * kTicksPerMinute;  // an external program runs
  RestoreHooks();
  line.Type("a");
  EXPECT_EQ('a', WaitKey(0));
  EXPECT_EQ(10, ::Run.MinutesLeft);
}

TEST_F(RemoteIoTest, ResetCounterZeroesOnlyKnownClocks) {
  TestTicks.Now = kTicksPerMinute + 7;
  ResetCounter(3);
  ResetCounter(2);
  EXPECT_EQ(1, RemoteIo.MinuteCounter[1].Minutes);
  EXPECT_EQ(7, RemoteIo.MinuteCounter[1].Ticks);
  EXPECT_EQ(0, RemoteIo.MinuteCounter[2].Minutes);
  ResetCounter(1);
  EXPECT_EQ(0, RemoteIo.MinuteCounter[1].Ticks);
}

using RemoteIoDeathTest = RemoteIoTest;

TEST_F(RemoteIoDeathTest, InactivityEndsTheRun) {
  Config.IdleTime = 3;
  TestTicks.Step = 500;
  EXPECT_EXIT(WaitKey(0), ::testing::ExitedWithCode(1), "Error   TIME - Inactivity");
  EXPECT_EQ("\r\nInactivity\r\n", line.Read(14));
}

TEST_F(RemoteIoDeathTest, ZeroMinutesLeftLastsOneMoreMinute) {
  ::Run.MinutesLeft = 0;
  TestTicks.Now = kTicksPerMinute - 1;
  line.Type("a");
  EXPECT_EQ('a', WaitKey(0));
  EXPECT_EQ(0, ::Run.MinutesLeft);
  TestTicks.Now = kTicksPerMinute;
  line.Type("b");
  EXPECT_EXIT(WaitKey(0), ::testing::ExitedWithCode(1), "Error   TIME - Time Limit");
  EXPECT_EQ("\r\nTime Limit\r\n", line.Read(14));
}

TEST_F(RemoteIoDeathTest, CtrlBreakEndsTheRun) {
  InstallBreakHook();
  EXPECT_EXIT(
      {
        std::raise(SIGINT);
        WaitKey(0);
      },
      ::testing::ExitedWithCode(1), "Error Ctrl-C pressed\\.");
  EXPECT_EQ("\r\n* Ctrl-C *\r\n", line.Read(14));
}

TEST_F(RemoteIoDeathTest, TheConsoleEndKeyEndsTheRunAsTheBreakDoes) {
  // The raw keyboard gives ^C as a key: the sysop's break is this key.
  EXPECT_EXIT(
      {
        console.Type("\x18");
        WaitKey(0);
      },
      ::testing::ExitedWithCode(1), "Error Ctrl-C pressed\\.");
}

TEST_F(RemoteIoDeathTest, TerminateSignalEndsTheRunAtTheNextWaitOrOutput) {
  OpenLocalOutput();
  static const struct {
    void (*step)();
    const char* where;
  } kCases[] = {
      {[] { (void)WaitKey(0); }, "waiting for a key"},
      {[] { SendText(0, "text"); }, "sending"},
      {[] { (void)CheckAbort(0); }, "a scan's abort check"},
  };
  for (const auto& c : kCases) {
    EXPECT_EXIT(
        {
          std::raise(SIGTERM);
          c.step();
        },
        ::testing::ExitedWithCode(1), "Error   Terminated")
        << c.where;
  }
}

TEST_F(RemoteIoDeathTest, CarrierLostWhileWaiting) {
  line.HangUp();
  EXPECT_EXIT(WaitKey(0), ::testing::ExitedWithCode(1), "Error   Carrier Lost");
}

TEST_F(RemoteIoDeathTest, HangUpSignalIsALostCarrier) {
  EXPECT_EXIT(
      {
        std::raise(SIGHUP);
        WaitKey(0);
      },
      ::testing::ExitedWithCode(1), "Error   Carrier Lost");
}

TEST_F(RemoteIoDeathTest, CarrierMaskDecidesTheWaitingTest) {
  Config.CarrierMask = 0;  // a .PRM that asks for no carrier test
  EXPECT_EXIT(
      {
        line.HangUp();
        console.Type("k");
        std::exit(WaitKey(0) == 'k' ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RemoteIoDeathTest, CarrierLostWhileSending) {
  line.HangUp();
  EXPECT_EXIT(SendText(0, "hello"), ::testing::ExitedWithCode(99), "Carrier Lost - Exiting\\[99\\]");
  EXPECT_EXIT((void)SendChar(0, 'x'), ::testing::ExitedWithCode(99), "Carrier Lost - Exiting\\[99\\]");
}

TEST_F(RemoteIoDeathTest, CarrierLostInTheMiddleOfAStream) {
  // The child runs the test afresh with ptys of its own, so closing the
  // master there really hangs up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread reader([this] {
          (void)line.Read(300);
          line.HangUp();
        });
        for (;;) SendLine(0, std::string(200, 'x'));
      },
      ::testing::ExitedWithCode(99), "Carrier Lost - Exiting\\[99\\]");
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST_F(RemoteIoDeathTest, MissingDeviceIsAMissingDriver) {
  setenv("TOLVARN_PORT1", "/nonexistent/tty", 1);
  EXPECT_EXIT(FossilInit(1), ::testing::ExitedWithCode(1), "\nFossil not activated, Driver not found!!!\n");
  unsetenv("TOLVARN_PORT1");
}

TEST_F(RemoteIoDeathTest, StdioLineHasNoLocalConsole) {
  EXPECT_EXIT(
      {
        FossilDeinit(0);
        dup2(line.slave, 0);
        dup2(line.slave, 1);
        setenv("TOLVARN_PORT2", "stdio", 1);
        FossilInit(2);
        SendLine(2, "[cyan on black]hello");
        std::exit(ConsoleKeyboardActive() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ("\x1b[0;40;36mhello\r\n", line.Read(17));
}

}  // namespace
