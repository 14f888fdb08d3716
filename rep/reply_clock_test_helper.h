// Test-only seam of the importer's clock: replaces the local date and time
// of posting.  (The MSGID tick count comes from platform/clock.h, which has
// its own test seam.)
#ifndef TOLVARN_REP_REPLY_CLOCK_TEST_HELPER_H_
#define TOLVARN_REP_REPLY_CLOCK_TEST_HELPER_H_

#include <cstdint>

#include "rep/reply_lines.h"

struct ReplyClock {
  ReplyTime (*now)();
};
// Installs a clock; nullptr restores the real one.
void SetReplyClock(const ReplyClock* clock);

#endif  // TOLVARN_REP_REPLY_CLOCK_TEST_HELPER_H_
