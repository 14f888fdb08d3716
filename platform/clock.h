// The PC's clock as the door knows it: a tick of 18.2 per second counted
// from a monotonic source, the BIOS-style tick count since local midnight,
// and the timer-tick hook, a tick counter that runs only while the hook is
// installed (it stands still while an external program runs).
//
// The sources are a record of function pointers so that tests can put in a
// hand-driven clock (platform/clock_test_helper.h).
#ifndef TOLVARN_PLATFORM_CLOCK_H_
#define TOLVARN_PLATFORM_CLOCK_H_

#include <cstdint>

// One minute of timer ticks (18.2 per second).
constexpr uint32_t kTicksPerMinute = 1092;
// A whole day of ticks as the BIOS counts them (its count wraps here).
constexpr uint32_t kTicksPerDay = 0x1800B0;

struct TickClock {
  // Ticks since an arbitrary start; never goes back (wraps at 2^32).
  uint32_t (*Monotonic)();
  // Ticks since local midnight, 0 to kTicksPerDay - 1.
  uint32_t (*SinceMidnight)();
};

// Ticks of the monotonic source now.
uint32_t TicksNow();
// Ticks since local midnight (the BIOS count MSGID serial numbers use).
uint32_t TicksSinceMidnight();

// The timer-tick hook.  Install starts (or resumes) counting, Release stops
// it; ticks that pass while released are never counted.  Take hands over
// the ticks counted since the last Take and forgets them.
void TicksHookInstall();
void TicksHookRelease();
bool TicksHookInstalled();
uint32_t TicksHookTake();

#endif  // TOLVARN_PLATFORM_CLOCK_H_
