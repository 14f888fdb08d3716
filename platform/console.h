// The local console of the sysop's machine: the door's own messages, the
// echo of what the caller sees, the local keyboard and the status line.
#ifndef TOLVARN_PLATFORM_CONSOLE_H_
#define TOLVARN_PLATFORM_CONSOLE_H_

#include <string_view>

// The door's own messages (fatal errors, carrier lost): standard error.
void ConsoleWriteError(std::string_view bytes);

#endif  // TOLVARN_PLATFORM_CONSOLE_H_
