// The door's entry: hands the command line (without the program's own
// name) to the run, which ends the process through the clean-up chain.
#include <string>
#include <vector>

#include "door/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  RunDoor(args);
}
