// The run values of the call: one process-wide record and its start values.
#include "core/run_values.h"

#include <utility>

RunValues Run;

void ResetRunValues() {
  std::string start_directory = std::move(Run.StartDirectory);
  Run = RunValues{};
  Run.StartDirectory = std::move(start_directory);
}
