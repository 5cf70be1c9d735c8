/*
 * Registers an atexit handler during static initialisation that fails the process with status 1
 * while a test is running, unless ExpectProcessExit was called before the exit.
 */
#include "exit_guard.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool gExitExpected = false;

void FailWhenInsideATest() {
    if (gExitExpected) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return;
    fprintf(stderr, "%s.%s ended the process before it finished\n", test->test_suite_name(),
            test->name());
    fflush(stderr);
    // _exit, because calling exit again from an atexit handler is undefined.
    _exit(1);
}

const int gRegistered = atexit(FailWhenInsideATest);

}  // namespace

void ExpectProcessExit() {
    (void)gRegistered;
    gExitExpected = true;
}
