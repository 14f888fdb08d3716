// "tolvarn --check": the configuration, the .PRM and the BBS's files read
// as a call would read them, and a table a sysop can act on: each setting
// that names a path with its DOS text, the host path it maps to and whether
// it is there and writable; each configured program found or not; each
// drive letter used and whether it is mapped; lines the configuration
// reader passed over.  Nothing is created, written or logged.
#ifndef TOLVARN_DOOR_CHECK_H_
#define TOLVARN_DOOR_CHECK_H_

#include <string>
#include <vector>

// Checks with the words after "--check" (a configuration file name, "-T<n>"
// for a node's caller).  Prints the table on standard output and returns
// the exit code: 0 when a call could run, 1 otherwise.  A BBS file that is
// there but unusable (a .PRM of another version, a missing SYSFILE.DAT)
// ends the check with the door's own fatal message, exit code 1.
int RunConfigurationCheck(const std::vector<std::string>& args);

#endif  // TOLVARN_DOOR_CHECK_H_
