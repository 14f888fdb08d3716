// The door's own long options, answered before any call starts:
// "--help", "--version" and "--check".  The BBS never passes them; a sysop
// types them.
#ifndef TOLVARN_DOOR_OPTIONS_H_
#define TOLVARN_DOOR_OPTIONS_H_

#include <string>
#include <vector>

// True when args hold a word starting with "--": the option was answered
// (or was unknown, which is reported on standard error) and *exit_code is
// the program's exit code.  False: no such word, start the call.
bool HandleLongOption(const std::vector<std::string>& args, int* exit_code);

// The text "--help" prints.
std::string HelpText();

#endif  // TOLVARN_DOOR_OPTIONS_H_
