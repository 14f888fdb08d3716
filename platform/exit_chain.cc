// The clean-up chain.  Modules link their clean-up steps at start-up; every
// way out of the run goes through ExitRun, which runs them newest first.
#include "platform/exit_chain.h"

#include <cassert>
#include <cstdlib>

namespace {

constexpr int kMaxExitSteps = 32;

struct ExitChain {
  ExitStep steps[kMaxExitSteps] = {};
  int count = 0;
};

ExitChain Chain;

// Each step is taken off the chain before it runs, so a step that ends the
// run itself (a failing write in a clean-up) goes on with the remaining
// steps instead of running its own step again.
void RunChain(int exit_code) {
  while (Chain.count > 0) {
    ExitStep step = Chain.steps[--Chain.count];
    step(exit_code);
  }
}

}  // namespace

void LinkExitStep(ExitStep step) {
  for (int i = 0; i < Chain.count; ++i) {
    if (Chain.steps[i] == step) return;
  }
  assert(Chain.count < kMaxExitSteps && "more clean-up steps than modules");
  if (Chain.count < kMaxExitSteps) Chain.steps[Chain.count++] = step;
}

void ExitRun(int exit_code) {
  RunChain(exit_code);
  std::exit(exit_code);
}

void RunExitChainForTest(int exit_code) { RunChain(exit_code); }
