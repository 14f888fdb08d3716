// The tick clock on a POSIX host: CLOCK_MONOTONIC scaled to 18.2 ticks per
// second, local midnight from the time zone, and the timer-tick hook as a
// counter that takes its ticks from the monotonic source while installed.
#include "platform/clock.h"

#include <ctime>

#include "platform/clock_test_helper.h"

namespace {

// 18.2 ticks per second = 182 ticks per 10000 ms.
uint32_t MillisecondsToTicks(uint64_t ms) { return static_cast<uint32_t>(ms * 182 / 10000); }

uint32_t HostMonotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return MillisecondsToTicks(ms);
}

uint32_t HostSinceMidnight() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm local{};
  localtime_r(&now, &local);
  uint64_t ms = (static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
                static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  // The BIOS counts 1573040 ticks in a day, a little over 18.2 per second.
  uint32_t ticks = static_cast<uint32_t>(ms * kTicksPerDay / 86400000ull);
  return ticks < kTicksPerDay ? ticks : kTicksPerDay - 1;
}

constexpr TickClock kHostClock = {HostMonotonic, HostSinceMidnight};

struct HookState {
  const TickClock* clock = &kHostClock;
  bool installed = false;
  uint32_t last = 0;     // monotonic reading when the count was last moved on
  uint32_t pending = 0;  // ticks counted and not yet taken
};

HookState Hook;

void CountUpToNow() {
  if (!Hook.installed) return;
  uint32_t now = Hook.clock->Monotonic();
  Hook.pending += now - Hook.last;  // unsigned: a wrap of the source is harmless
  Hook.last = now;
}

}  // namespace

uint32_t TicksNow() { return Hook.clock->Monotonic(); }
uint32_t TicksSinceMidnight() { return Hook.clock->SinceMidnight(); }

void TicksHookInstall() {
  if (Hook.installed) return;
  Hook.installed = true;
  Hook.last = Hook.clock->Monotonic();
}

void TicksHookRelease() {
  CountUpToNow();
  Hook.installed = false;
}

bool TicksHookInstalled() { return Hook.installed; }

uint32_t TicksHookTake() {
  CountUpToNow();
  uint32_t taken = Hook.pending;
  Hook.pending = 0;
  return taken;
}

void SetTickClockForTest(const TickClock* clock) {
  Hook = HookState{};
  Hook.clock = clock != nullptr ? clock : &kHostClock;
}
