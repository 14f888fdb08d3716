// Test-only seam of the importer's clock: replaces the local time and the
// tick count that MsgIdLine and the posting dates read.
#ifndef TOLVARN_REP_REPLY_CLOCK_TEST_HELPER_H_
#define TOLVARN_REP_REPLY_CLOCK_TEST_HELPER_H_

#include <cstdint>

#include "rep/reply_lines.h"

struct ReplyClock {
  ReplyTime (*now)();
  uint32_t (*ticks)();
};
// Installs a clock; nullptr restores the real one.
void SetReplyClock(const ReplyClock* clock);

#endif  // TOLVARN_REP_REPLY_CLOCK_TEST_HELPER_H_
