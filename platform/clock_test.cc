// Tests of the tick clock and the timer-tick hook with a hand-driven source.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/clock_test_helper.h"

namespace {

// Moves the hook's time source by hand through Now, so the ticks each Take hands over are exact,
// then checks that the host clock stays in range.
uint32_t Now = 0;
uint32_t FakeMonotonic() { return Now; }
uint32_t FakeMidnight() { return 1234; }
const TickClock kFake = {FakeMonotonic, FakeMidnight};

TEST(TickHookTest, CountsOnlyWhileInstalled) {
  Now = 100;
  SetTickClockForTest(&kFake);
  EXPECT_EQ(0u, TicksHookTake()) << "not installed yet";
  TicksHookInstall();
  Now = 150;
  EXPECT_EQ(50u, TicksHookTake());
  Now = 160;
  TicksHookRelease();
  Now = 5000;
  TicksHookInstall();
  Now = 5003;
  EXPECT_EQ(13u, TicksHookTake()) << "10 before the release, 3 after";
  Now = 2;  // the source wrapped
  // Already installed, so this returns early and the last reading stays 5003; a fresh reading
  // would lose the ticks across the wrap.
  TicksHookInstall();
  // Unsigned 2 - 5003: up to the top value, one tick to 0, two more.
  EXPECT_EQ(0xFFFFFFFFu - 5003 + 3, TicksHookTake());
  EXPECT_EQ(1234u, TicksSinceMidnight());
  SetTickClockForTest(nullptr);
}

TEST(TickHookTest, HostClockIsInRange) {
  SetTickClockForTest(nullptr);
  EXPECT_LT(TicksSinceMidnight(), kTicksPerDay);
  uint32_t a = TicksNow();
  EXPECT_GE(TicksNow() - a, 0u);
}

}  // namespace
