// What every fuzz target shares: a sample BBS in a scratch directory of its
// own, the caller and settings the door would have at that point of a run,
// and a guard that turns the door's orderly ends of a run (FatalCheck, the
// run-time error path) into an ordinary return, since an input the door
// refuses that way is handled, not a fault.  Files the door leaves open
// after a normal return are a fault and abort the run.
#ifndef TOLVARN_FUZZ_FUZZ_UTIL_H_
#define TOLVARN_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// The scratch root (host path ending in "/"), drive C: of the DOS layer.
// Made on the first call with the sample BBS (the areas of every kind, a
// caller, a work directory C:\WORK that is made current), removed at exit.
const std::string& Root();
// Config, BbsUser and the run values as after start-up of a local call,
// with the log on the null device (Guarded closes it again).  Call at the
// start of every input.
void ResetDoor();

// Host path of a DOS path under Root().
std::string HostPath(std::string_view dos_path);
void WriteFile(std::string_view dos_path, std::string_view bytes);
// Deletes every *.MSG the door made in the sample's message directories.
void RemoveNewMessages();

// Runs body; an end of the run through ExitRun returns false.  Checks that
// no file stays open after a normal return (abort otherwise) and closes
// those an ended run left open.
bool Guarded(void (*body)(const uint8_t* data, std::size_t size), const uint8_t* data,
             std::size_t size);

}  // namespace fuzz

#endif  // TOLVARN_FUZZ_FUZZ_UTIL_H_
