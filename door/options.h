// The door's own long options, answered before any call starts:
// "--help", "--version" and "--check".  The BBS never passes them; a sysop
// types them.
#ifndef TOLVARN_DOOR_OPTIONS_H_
#define TOLVARN_DOOR_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when args hold a word starting with "--": the option was answered
// (or was unknown, which is reported on standard error) and *exit_code is
// the program's exit code.  False: no such word, start the call.
bool HandleLongOption(const std::vector<std::string>& args, int* exit_code);

// The usage lines, printed after a command-line problem.
std::string UsageText();
// The text "--help" prints.
std::string HelpText();

// The node number of a "-T" word (the text after "-T"): decimal, or "$"
// and hexadecimal, from 0 to 255 (the two hexadecimal digits of
// LASTUSxx.DAT).  False for anything else: a word that would wrap or read
// as no node must not turn a caller into another node's, or into the
// sysop's local call.
[[nodiscard]] bool ParseTaskWord(std::string_view text, int16_t* task);

// Why the command line cannot start a call (an invalid "-T" word, or a
// single "-" word the door does not know), as the line to print before
// the usage text; empty when it can.
std::string CommandLineProblem(const std::vector<std::string>& args);

#endif  // TOLVARN_DOOR_OPTIONS_H_
