// The door's entry: long options are answered at once; otherwise the
// command line (without the program's own name) goes to the run, which
// ends the process through the clean-up chain.
#include <string>
#include <vector>

#include "door/options.h"
#include "door/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int exit_code = 0;
  if (HandleLongOption(args, &exit_code)) return exit_code;
  RunDoor(args);
}
