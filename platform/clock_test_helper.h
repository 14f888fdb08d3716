// Test-only: puts a hand-driven clock in place of the host's.
#ifndef TOLVARN_PLATFORM_CLOCK_TEST_HELPER_H_
#define TOLVARN_PLATFORM_CLOCK_TEST_HELPER_H_

#include "platform/clock.h"

// clock must outlive its use; nullptr puts the host clock back.  Also
// forgets the hook's state (released, nothing counted).
void SetTickClockForTest(const TickClock* clock);

#endif  // TOLVARN_PLATFORM_CLOCK_TEST_HELPER_H_
