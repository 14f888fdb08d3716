// The pty-and-clock fixture of the tests of remote calls.
#include "tests/caller_line.h"

#include <cstdlib>

#include "core/run_values.h"
#include "platform/console.h"
#include "platform/console_test_helper.h"
#include "platform/port.h"
#include "tests/test_clock.h"
#include "ui/remote_io.h"

void CallerLineTest::SetUp() {
  UseTestTicks();
  InstallTimerHook();
  ASSERT_GE(line.master, 0);
  ASSERT_GE(console.master, 0);
  ::setenv("TOLVARN_PORT0", line.slave_path.c_str(), 1);
  ASSERT_TRUE(ConsoleUseDeviceForTest(console.slave_path));
  ::Run.PortNumber = 0;
  ::Run.LocalMode = false;
  // Port 0 opens last because TOLVARN_PORT0 must already name the pty's slave side.
  FossilInit(0);
}

// GoogleTest runs this even when an assertion in SetUp failed, so port 0 may never have been
// initialised.
void CallerLineTest::TearDown() {
  FossilDeinit(0);
  ConsoleBreakHookRelease();
  (void)ConsoleUseDeviceForTest("");
  UseHostTicks();
  ::unsetenv("TOLVARN_PORT0");
}

std::string CallerLineTest::Sent() {
  (void)SendChar(0, 1);
  // Byte 1 follows everything sent earlier, so output containing that byte itself would end the
  // read early.
  return line.ReadUntil("\x01");
}

std::string CallerLineTest::Echoed() {
  LocalWrite("\x01");
  // Without the flush the marker could stay buffered and the read below would miss it.
  ConsoleFlush();
  return console.ReadUntil("\x01");
}
