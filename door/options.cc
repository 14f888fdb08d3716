// Long options and the check of the door's own "-" words.  A "-" word the
// door does not know stops with the usage text: a sysop who types -h or -?
// gets help, not a call that fails on a configuration it never named.
#include "door/options.h"

#include <cstdio>

#include "core/run_values.h"
#include "door/check.h"
#include "text/text.h"

std::string UsageText() {
  return "Usage: tolvarn [-T<node>] [config-file ...] [-K]\n"
         "       tolvarn [-T<node>] --check [config-file]\n"
         "       tolvarn --help | --version\n";
}

std::string HelpText() {
  return std::string("Tolvarn ") + VersionText +
         "- QWK offline-mail door for Opus-CBCS\n"
         "\n" +
         UsageText() +
         "\n"
         "  -T<node>   the caller on this node, 0 to 255: the record LASTUSxx.DAT,\n"
         "             xx the node in two hexadecimal digits (-T10: LASTUS0a.DAT);\n"
         "             put it before the configuration file, whose \"##\" become\n"
         "             the same two digits\n"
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

// Takes one to three decimal digits, or hexadecimal ones after a "$": "10" gives 10, "$1F" gives 1
// * 16 + 15 = 31. The result is written only on success, so a caller may pass an unset variable
// but must test the return value before reading it.
bool ParseTaskWord(std::string_view text, int16_t* task) {
  if (text.empty()) return false;
  bool hex = text[0] == '$';
  std::string_view digits = hex ? text.substr(1) : text;
  // Refuses a lone "$". The limit of three digits keeps the sum at 4095 or below, so it cannot
  // overflow an int; it also refuses "0255", though its value would fit.
  if (digits.empty() || digits.size() > 3) return false;
  int value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * (hex ? 16 : 10) + d;
  }
  // Three digits can still pass the range: "256" and "$100" both come to 256 and are refused.
  if (value > 255) return false;
  *task = static_cast<int16_t>(value);
  return true;
}

// Returns the message for the first bad word, or an empty string when there is none. Words without
// a leading "-" pass unchecked, as configuration file names.
std::string CommandLineProblem(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.empty() || a[0] != '-') continue;
    // A lone "-" has no letter; the zero matches no option, so it is reported as unknown.
    const char letter = a.size() > 1 ? a[1] : '\0';
    if (letter == 'T' || letter == 't') {
      int16_t task;
      // Only the validity counts here, and the number is dropped. A bare "-T" leaves an empty
      // text, which is refused.
      if (!ParseTaskWord(std::string_view(a).substr(2), &task)) {
        return "tolvarn: " + a + ": the node number after -T must be a decimal number from 0 to 255";
      }
    } else if ((letter != 'K' && letter != 'k') || a.size() != 2) {
      return "tolvarn: unknown option " + a;
    }
  }
  return std::string();
}

// The first word that begins with "--" decides, and later ones are not acted on. On false,
// exit_code is untouched and the start goes on. This has to run before CommandLineProblem, which
// would refuse "--help" as an unknown option.
bool HandleLongOption(const std::vector<std::string>& args, int* exit_code) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-' || a[1] != '-') continue;
    if (a == "--help") {
      std::fputs(HelpText().c_str(), stdout);
      *exit_code = 0;
    } else if (a == "--version") {
      std::printf("Tolvarn %s\n", TrimSpaces(VersionText).c_str());
      *exit_code = 0;
    } else if (a == "--check") {
      std::vector<std::string> rest;
      // Leaves out this one word by position, so "-T10 --check" passes on "-T10". A second
      // "--check" stays in the list, and CommandLineProblem then refuses it.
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
    return true;
  }
  return false;
}
