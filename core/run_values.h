// The run values shared by the whole door for one call, in one process-wide
// record.  Start values are those of a fresh run; ResetRunValues puts them
// back (at start-up, and in tests).
#ifndef TOLVARN_CORE_RUN_VALUES_H_
#define TOLVARN_CORE_RUN_VALUES_H_

#include <csignal>
#include <cstdint>
#include <string>

struct RunValues {
  // Start-up and command line.
  int16_t TaskNumber = -1;     // "-T"; -1 = none
  bool ForceLocal = false;     // "-K"
  uint32_t BaudRate = 0;       // 0 in local mode
  std::string StartDirectory;  // host path, restored at every end
  bool LogOpen = false;

  // Remote I/O and watchdog.
  uint16_t PortNumber = 255;   // 255 = local
  bool LocalMode = false;
  uint8_t OutputMode = 1;      // 1 plain, 2 ANSI, 3 AVATAR
  int16_t MinutesLeft = 10;
  uint8_t MinutesUsed = 0;     // wraps at 256
  uint8_t AbortFlag = 0;
  volatile std::sig_atomic_t BreakFlag = 0;

  // Menus.
  std::string PendingInput;    // type-ahead, at most 255 characters
  bool ShowMenuOnce = false;
  uint8_t PromptStyle = 0;

  // Replies.
  uint32_t RepliesPosted = 0;
};

extern RunValues Run;

// Gives every run value its start value (StartDirectory is kept).
void ResetRunValues();

// The four-character program version, with its trailing space.
inline constexpr const char* VersionText = "1.7 ";

#endif  // TOLVARN_CORE_RUN_VALUES_H_
