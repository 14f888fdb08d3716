// The hand-driven tick clock of the tests.
#include "tests/test_clock.h"

#include "platform/clock_test_helper.h"

// Puts two plain functions in place of the door's clock; both read this one global, so a test can
// change the readings between calls.
TestTickClock TestTicks;

namespace {

uint32_t TestMonotonic() {
  // Read before stepping: Now 100 with Step 5 returns 100, then 105.
  const uint32_t now = TestTicks.Now;
  TestTicks.Now += TestTicks.Step;
  return now;
}

uint32_t TestSinceMidnight() { return TestTicks.SinceMidnight; }

constexpr TickClock kTestClock = {TestMonotonic, TestSinceMidnight};

}  // namespace

void UseTestTicks(const TestTickClock& start) {
  TestTicks = start;
  SetTickClockForTest(&kTestClock);
}

void UseHostTicks() {
  SetTickClockForTest(nullptr);
  TestTicks = TestTickClock{};
}
