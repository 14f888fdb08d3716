// The clean-up chain: steps that modules link in at start-up and that run in
// reverse order however the run ends (normal end, FatalCheck, watchdog,
// run-time fault).  ExitRun is the only way the door ends a run.  It stands
// in for the language run-time's exit-procedure chain, so the platform
// layer can link its own steps (the console's modes) into it.
#ifndef TOLVARN_PLATFORM_EXIT_CHAIN_H_
#define TOLVARN_PLATFORM_EXIT_CHAIN_H_

// A clean-up step; it receives the exit code.
using ExitStep = void (*)(int exit_code);

// Links a step at the head of the chain (it runs before those linked earlier).
// A step already on the chain stays where it is: a module may link its step
// each time it takes a resource, and it runs once.
void LinkExitStep(ExitStep step);
// Runs the chain once, newest first, then ends the process with exit_code.
[[noreturn]] void ExitRun(int exit_code);
// Runs and empties the chain without ending the process (tests).
void RunExitChainForTest(int exit_code);

#endif  // TOLVARN_PLATFORM_EXIT_CHAIN_H_
