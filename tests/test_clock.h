// Test helper: a hand-driven tick clock in place of the host's.  The test
// sets its readings; with a step, every reading of the monotonic source
// moves it on, so a wait that nobody answers runs into the idle limit
// instead of hanging the test.
#ifndef TOLVARN_TESTS_TEST_CLOCK_H_
#define TOLVARN_TESTS_TEST_CLOCK_H_

#include <cstdint>

struct TestTickClock {
  uint32_t Now = 0;            // the next monotonic reading
  uint32_t Step = 0;           // added to Now after each monotonic reading
  uint32_t SinceMidnight = 0;  // every reading of the count since midnight
};
extern TestTickClock TestTicks;

// The door's clock reads TestTicks from now on, which starts as start; the
// timer-tick hook is released and has counted nothing.
void UseTestTicks(const TestTickClock& start = {});
// The host's clock again (the hook released, nothing counted).
void UseHostTicks();

#endif  // TOLVARN_TESTS_TEST_CLOCK_H_
