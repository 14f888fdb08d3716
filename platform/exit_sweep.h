// The last clean-up of a run that must end at once from a signal handler
// (a second SIGTERM after the first went unanswered), where the clean-up
// chain cannot run: the work directory's files still go, so that no
// caller's packet outlives the call.  Everything here that the handler
// runs is async-signal-safe; the directory is opened beforehand.
#ifndef TOLVARN_PLATFORM_EXIT_SWEEP_H_
#define TOLVARN_PLATFORM_EXIT_SWEEP_H_

#include <string_view>

// The directory to sweep (a host path) and the two names spared: the
// subdirectory keep_dir is kept, emptied of all but keep_file.  An empty
// dir forgets it.
void ExitSweepSetDirectory(std::string_view dir, std::string_view keep_dir,
                           std::string_view keep_file);
// Whether the directory holds files that must go at the end of the run.
void ExitSweepArm(bool armed);
// Sweeps the directory when it is armed: every entry but keep_dir goes
// (directories with what they hold, a few levels deep; links are removed,
// never followed).  Async-signal-safe.
void ExitSweepNow();

#endif  // TOLVARN_PLATFORM_EXIT_SWEEP_H_
