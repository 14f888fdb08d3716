// Test helper: the door's process-wide state back to what a fresh process
// has, so that no test sees what another one left behind and the tests
// pass in any order.  The test binaries' main (tests/test_main.cc) calls
// it before every test; a fixture need not reset anything itself.
#ifndef TOLVARN_TESTS_PROCESS_STATE_H_
#define TOLVARN_TESTS_PROCESS_STATE_H_

// Notes what the process started with that tests may change (the current
// directory).  Called once, before the first test.
void RecordStartState();

// Every module's record (Config, Run, BbsUser, DoorUser, RemoteIo, Scan,
// the import's outcome, the work directory's), the log closed, the clocks
// and seams back to the host's, the signal path's sweep disarmed, the DOS
// layer's caches and the launcher's environment table forgotten, and the
// start directory current again.
void ResetProcessState();

#endif  // TOLVARN_TESTS_PROCESS_STATE_H_
