// Test helper: running a step as a user whom file modes bind.  Root ignores
// read-only modes, so a test of read-only files that runs as root (as in
// CI) hands its tree to the unprivileged user "nobody" in a child process
// and takes that user's ids there; as any other user the child simply runs
// the step.
#ifndef TOLVARN_TESTS_UNPRIVILEGED_H_
#define TOLVARN_TESTS_UNPRIVILEGED_H_

#include <functional>
#include <string>

// Runs step in a forked child, after the child has given up root (tree and
// everything in it then belongs to "nobody").  The child's exit status:
// 0 when step returned, the code it exited with otherwise, 128 + signal
// when a signal ended it, -1 when the child could not be set up.
int RunUnprivileged(const std::string& tree, const std::function<void()>& step);

#endif  // TOLVARN_TESTS_UNPRIVILEGED_H_
