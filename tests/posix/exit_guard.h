// The emulated restart ends the process with status 0, so a test that reaches
// it by mistake would read as passed. Every posix test binary fails instead
// when the process ends inside a test, unless the test said it would.
#ifndef HOSTLINK_TESTS_POSIX_EXIT_GUARD_H
#define HOSTLINK_TESTS_POSIX_EXIT_GUARD_H

// Lets the running test end the process (inside a death test's statement).
void ExpectProcessExit();

#endif  // HOSTLINK_TESTS_POSIX_EXIT_GUARD_H
