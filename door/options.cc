// Long options.  The door's own "-" words (-T, -K) keep their old rule:
// any other single "-" word is ignored, as the BBS may pass some.
#include "door/options.h"

#include <cstdio>

#include "core/run_values.h"
#include "door/check.h"
#include "text/text.h"

// Answers the long options before any call starts. HandleLongOption looks for the first word
// starting with "--", then prints HelpText or the version, or hands the remaining words to
// RunConfigurationCheck, and reports the exit code through its pointer. When no such word exists
// it prints nothing, and the caller goes on to an ordinary run with the same words.
std::string HelpText() {
  return std::string("Tolvarn ") + VersionText +
         "- QWK offline-mail door for Opus-CBCS\n"
         "\n"
         "Usage: tolvarn [-T<node>] [config-file ...] [-K]\n"
         "       tolvarn [-T<node>] --check [config-file]\n"
         "       tolvarn --help | --version\n"
         "\n"
         "  -T<node>   the caller on this node (LASTUSxx.DAT); put it before the\n"
         "             configuration file, whose \"##\" become the node number\n"
         "  -K         local mode, whatever the caller's record says\n"
         "  --check    read the configuration and the BBS's files as a call would,\n"
         "             print each path, program and drive with its state; exit 0\n"
         "             when a call could run, 1 otherwise\n"
         "  --help     this text\n"
         "  --version  the version\n"
         "\n"
         "Without a configuration file, TOLVARN.CFG in TOLVARN_DATA or beside the\n"
         "program is read.\n"
         "\n"
         "Environment:\n"
         "  TOLVARN_DRIVE_<X>  host directory for DOS drive X: (C:\\OPUS\\ ...)\n"
         "  OPUS               the BBS's .PRM file\n"
         "  TOLVARN_PORT<n>    the caller's line for port n: a device, fd:N (an\n"
         "                     open descriptor), telnet:N (an open socket that\n"
         "                     speaks telnet) or stdio\n"
         "  TOLVARN_DATA       directory of the door's writable files (TOLVARN.DAT,\n"
         "                     and TOLVARN.CFG when it is there); default: beside\n"
         "                     the program\n"
         "\n"
         "At the local console, Ctrl-X ends the call (as Ctrl-Break did).\n"
         "\n"
         "Exit codes: 0 normal end, 1 fatal error or watchdog end, 99 carrier lost\n"
         "while sending, 100 and above a run-time fault.\n";
}

bool HandleLongOption(const std::vector<std::string>& args, int* exit_code) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Other words are passed over, so {"-T3", "--check"} still finds the check. The size test
    // comes first to keep a[1] in range; a bare "--" gets past this line and ends as an unknown
    // option with exit code 1.
    if (a.size() < 2 || a[0] != '-' || a[1] != '-') continue;
    if (a == "--help") {
      std::fputs(HelpText().c_str(), stdout);
      *exit_code = 0;
    } else if (a == "--version") {
      std::printf("Tolvarn %s\n", TrimSpaces(VersionText).c_str());
      *exit_code = 0;
    } else if (a == "--check") {
      // The check gets the words in their old order with this one left out: {"-T3", "--check",
      // "MY.CFG"} becomes {"-T3", "MY.CFG"}. The order counts, because -T must come before the
      // file whose "##" it fills.
      std::vector<std::string> rest;
      for (std::size_t j = 0; j < args.size(); ++j) {
        if (j != i) rest.push_back(args[j]);
      }
      *exit_code = RunConfigurationCheck(rest);
    } else {
      std::fprintf(stderr, "tolvarn: unknown option %s (tolvarn --help lists the options)\n",
                   a.c_str());
      *exit_code = 1;
    }
    std::fflush(stdout);
    // The first long option decides: {"--help", "--check"} prints the help and runs no check.
    return true;
  }
  // *exit_code is left as the caller set it.
  return false;
}
