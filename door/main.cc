// The door's entry: long options are answered at once, a command line the
// door cannot take stops with the usage text; otherwise the command line
// (without the program's own name) goes to the run, which ends the process
// through the clean-up chain.
#include <cstdio>
#include <string>
#include <vector>

#include "door/options.h"
#include "door/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int exit_code = 0;
  if (HandleLongOption(args, &exit_code)) return exit_code;
  const std::string problem = CommandLineProblem(args);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), UsageText().c_str());
    return 1;
  }
  RunDoor(args);
}
