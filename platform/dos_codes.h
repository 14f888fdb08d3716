// Plain words for the result codes the door shows: DOS result codes as
// FatalCheck reports them, and the launcher's own results for a program
// that did not run to an exit code.  The sysop reads these beside the exact
// message, which keeps its old form for tools that parse it.
#ifndef TOLVARN_PLATFORM_DOS_CODES_H_
#define TOLVARN_PLATFORM_DOS_CODES_H_

#include <cstdint>
#include <string_view>

// "file not found" for 2, "access denied" for 5 ...; empty for a code
// without a meaning of its own.
std::string_view DosCodeMeaning(uint16_t code);

// "program not found" for kLaunchNotFound ...; empty for an ordinary exit
// code of the program.
std::string_view LaunchCodeMeaning(uint16_t code);

#endif  // TOLVARN_PLATFORM_DOS_CODES_H_
