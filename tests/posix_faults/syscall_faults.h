// Makes chosen system calls of the emulated terminal fail, through the
// linker's --wrap: every call of the wrapped functions from this test program
// and the library it links reaches the wrappers in syscall_faults.cpp. Faults
// fire only on the thread that armed them, so a host played by another thread
// runs unharmed.
#ifndef HOSTLINK_TESTS_POSIX_FAULTS_SYSCALL_FAULTS_H
#define HOSTLINK_TESTS_POSIX_FAULTS_SYSCALL_FAULTS_H

#include <cstdint>
#include <string>
#include <vector>

// The wrapped functions.
enum class Sys : uint8_t {
    kOpen,
    kOpenat,
    kRead,
    kWrite,
    kFsync,
    kRename,
    kRenameat,
    kUnlinkat,
    kMkdirat,
    kFchmod,
    kFstat,
    kAccept4,
    kPoll,
    kRecv,
    kSend,
    kCount
};
const char* SysName(Sys sys);

// From the call numbered first (0: the next one) on, count calls of sys on
// this thread fail with error; only calls whose path argument ends with
// pathEnd when one is given (calls without a path then never fail).
void FailCalls(Sys sys, int error, uint32_t first, uint32_t count, const std::string& pathEnd = "");

// Every call of every wrapped function on this thread first fails once with
// EINTR, then runs; off again with false.
void InterruptEveryCall(bool on);

// Forgets every fault and count of this thread.
void ClearFaults();

// Faults that fired on this thread since ClearFaults, per function.
uint32_t FaultsFired(Sys sys);

#endif  // HOSTLINK_TESTS_POSIX_FAULTS_SYSCALL_FAULTS_H
