// Tests of the tick clock: the timer-tick hook with a hand-driven source,
// and the host clock against the host's own readings.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock_test_helper.h"
#include "tests/test_clock.h"

namespace {

TEST(TickHookTest, CountsOnlyWhileInstalled) {
  UseTestTicks({.Now = 100, .SinceMidnight = 1234});
  EXPECT_EQ(0u, TicksHookTake()) << "not installed yet";
  TicksHookInstall();
  TestTicks.Now = 150;
  EXPECT_EQ(50u, TicksHookTake());
  TestTicks.Now = 160;
  TicksHookRelease();
  TestTicks.Now = 5000;
  TicksHookInstall();
  TestTicks.Now = 5003;
  EXPECT_EQ(13u, TicksHookTake()) << "10 before the release, 3 after";
  TestTicks.Now = 2;  // the source wrapped
  TicksHookInstall();
  EXPECT_EQ(0xFFFFFFFFu - 5003 + 3, TicksHookTake());
  EXPECT_EQ(1234u, TicksSinceMidnight());
  UseHostTicks();
}

uint64_t HostMilliseconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// A reading taken between two host readings lies between their ticks
// (compared modulo 2^32, as the counter wraps).
void ExpectBetween(uint32_t low, uint32_t got, uint32_t high) {
  EXPECT_LE(got - low, high - low) << low << " <= " << got << " <= " << high;
}

TEST(HostClockTest, TicksAreTheMonotonicClockAt18Point2PerSecond) {
  SetTickClockForTest(nullptr);
  const uint64_t before = HostMilliseconds(CLOCK_MONOTONIC);
  const uint32_t ticks = TicksNow();
  const uint64_t after = HostMilliseconds(CLOCK_MONOTONIC);
  ExpectBetween(static_cast<uint32_t>(before * 182 / 10000), ticks,
                static_cast<uint32_t>(after * 182 / 10000));
}

// MSGID serials count from local midnight, so the zone matters: 3 hours
// east of UTC here, whatever zone the machine is in.
TEST(HostClockTest, SinceMidnightIsTheBiosCountOfLocalTime) {
  SetTickClockForTest(nullptr);
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "TST-3", 1);
  ::tzset();
  constexpr uint64_t kDayMs = 86400000;
  auto local_ticks = [](uint64_t utc_ms) {
    return static_cast<uint32_t>((utc_ms + 3 * 3600000) % kDayMs * kTicksPerDay / kDayMs);
  };
  const uint64_t before = HostMilliseconds(CLOCK_REALTIME);
  const uint32_t ticks = TicksSinceMidnight();
  const uint64_t after = HostMilliseconds(CLOCK_REALTIME);
  if (old != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_LT(ticks, kTicksPerDay);
  // Local midnight between the readings: the count started again.
  if (local_ticks(after) >= local_ticks(before)) {
    EXPECT_GE(ticks, local_ticks(before));
    EXPECT_LE(ticks, local_ticks(after));
  }
}

}  // namespace
