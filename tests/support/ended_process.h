// The id of a process that has ended, for tests of what the layer does with
// files that such a process left behind.
#ifndef HOSTLINK_TESTS_SUPPORT_ENDED_PROCESS_H
#define HOSTLINK_TESTS_SUPPORT_ENDED_PROCESS_H

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

// Starts a child that ends at once and waits for it; its id stays unused for
// the test.
inline DWORD EndedProcessId() {
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    char command[] = "cmd.exe /c exit 0";
    EXPECT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &start, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}
#else
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child that ends at once and waits for it. Ids are reused only
// after the whole id range has gone round, so it stays unused for the test.
inline pid_t EndedProcessId() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    EXPECT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return pid;
}
#endif

#endif  // HOSTLINK_TESTS_SUPPORT_ENDED_PROCESS_H
