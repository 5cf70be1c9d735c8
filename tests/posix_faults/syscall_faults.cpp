/*
 * Makes chosen system calls fail on demand, so that tests can drive error paths. Each __wrap_
 * function asks Inject first, then either returns -1 with errno set or passes the call on to its
 * __real_ counterpart; these are the names the linker's --wrap option uses. FailCalls sets a range
 * of calls to fail, InterruptEveryCall fails every second call with EINTR, FaultsFired reads the
 * hits and ClearFaults resets everything. The state is per thread, so a fault must be set in the
 * thread that makes the calls.
 */
#include "syscall_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// A count of 0 means no fault is set. An empty pathEnd matches whatever the path is.
struct Fault {
    int error = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    std::string pathEnd;
    uint32_t seen = 0;  // calls that matched so far
};

struct ThreadFaults {
    Fault faults[static_cast<int>(Sys::kCount)];
    uint32_t fired[static_cast<int>(Sys::kCount)] = {};
    bool interrupt = false;
    bool interruptedLast[static_cast<int>(Sys::kCount)] = {};
};

thread_local ThreadFaults gFaults;

// A null path never matches. The wrappers without a path pass null, so a fault with a pathEnd set
// on read or send, for example, does not fire.
bool EndsWith(const char* path, const std::string& end) {
    if (path == nullptr) return false;
    size_t n = strlen(path);
    return n >= end.size() && memcmp(path + n - end.size(), end.data(), end.size()) == 0;
}

// True when this call is to fail; errno is then set.
bool Inject(Sys sys, const char* path = nullptr) {
    ThreadFaults& t = gFaults;
    int i = static_cast<int>(sys);
    // Interrupt mode comes before the set faults: while it is on they neither fire nor count
    // calls.
    if (t.interrupt) {
        // The flag flips on each call, so the first fails, the second goes through and the third
        // fails. A loop that retries on EINTR therefore still makes progress.
        t.interruptedLast[i] = !t.interruptedLast[i];
        if (t.interruptedLast[i]) {
            ++t.fired[i];
            errno = EINTR;
            return true;
        }
        return false;
    }
    Fault& f = t.faults[i];
    if (f.count == 0) return false;
    if (!f.pathEnd.empty() && !EndsWith(path, f.pathEnd)) return false;
    // Only calls that passed the path check are counted, from 0. With first 2 and count 1, the
    // first two matching calls go through, the third fails and later ones go through again.
    uint32_t n = f.seen++;
    if (n < f.first || n >= f.first + f.count) return false;
    ++t.fired[i];
    errno = f.error;
    return true;
}

// The mode argument of an open, present only when the flags create a file.
mode_t ModeOf(int flags, va_list args) {
    // O_TMPFILE is made of several bits, one shared with O_DIRECTORY, so the whole mask is
    // compared. A plain test for nonzero would take a directory open for a creating one and read
    // an argument that was not passed.
    bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

const char* SysName(Sys sys) {
    // Indexed by the value of Sys, so the order must follow that enum.
    static const char* const kNames[] = {"open",   "openat",   "read",     "write",   "fsync",
                                         "rename", "renameat", "unlinkat", "mkdirat", "fchmod",
                                         "fstat",  "accept4",  "poll",     "recv",    "send"};
    return kNames[static_cast<int>(sys)];
}

// Replaces the earlier fault for this call and starts counting its matches again from 0. The fired
// count is kept.
void FailCalls(Sys sys, int error, uint32_t first, uint32_t count, const std::string& pathEnd) {
    Fault& f = gFaults.faults[static_cast<int>(sys)];
    f.error = error;
    f.first = first;
    f.count = count;
    f.pathEnd = pathEnd;
    f.seen = 0;
}

// Turning this off keeps each call's place in the alternation. If it stops just after a failure,
// the next call after turning it on again goes through.
void InterruptEveryCall(bool on) {
    gFaults.interrupt = on;
}

// Clears the calling thread only, including its fired counts and interrupt mode.
void ClearFaults() {
    gFaults = ThreadFaults();
}

uint32_t FaultsFired(Sys sys) {
    return gFaults.fired[static_cast<int>(sys)];
}

extern "C" {

int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_write(int fd, const void* buf, size_t n);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat(int fromDir, const char* from, int toDir, const char* to);
int __real_unlinkat(int dir, const char* path, int flags);
int __real_mkdirat(int dir, const char* path, mode_t mode);
int __real_fchmod(int fd, mode_t mode);
int __real_fstat(int fd, struct stat* st);
int __real_accept4(int fd, struct sockaddr* address, socklen_t* size, int flags);
int __real_poll(struct pollfd* fds, nfds_t n, int timeout);
ssize_t __real_recv(int fd, void* buf, size_t n, int flags);
ssize_t __real_send(int fd, const void* buf, size_t n, int flags);

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    // A variable argument list cannot be forwarded, so the mode is taken out here. It is 0 when
    // nothing is created, and open then ignores it.
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Inject(Sys::kOpen, path) ? -1 : __real_open(path, flags, mode);
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Inject(Sys::kOpenat, path) ? -1 : __real_openat(dir, path, flags, mode);
}

ssize_t __wrap_read(int fd, void* buf, size_t n) {
    // A failed call never reaches the kernel, so waiting data is still there for a retry.
    return Inject(Sys::kRead) ? -1 : __real_read(fd, buf, n);
}
ssize_t __wrap_write(int fd, const void* buf, size_t n) {
    return Inject(Sys::kWrite) ? -1 : __real_write(fd, buf, n);
}
int __wrap_fsync(int fd) {
    return Inject(Sys::kFsync) ? -1 : __real_fsync(fd);
}
int __wrap_rename(const char* from, const char* to) {
    // The path matched is the destination, so a test names the final file and not the one being
    // moved.
    return Inject(Sys::kRename, to) ? -1 : __real_rename(from, to);
}
int __wrap_renameat(int fromDir, const char* from, int toDir, const char* to) {
    return Inject(Sys::kRenameat, to) ? -1 : __real_renameat(fromDir, from, toDir, to);
}
int __wrap_unlinkat(int dir, const char* path, int flags) {
    return Inject(Sys::kUnlinkat, path) ? -1 : __real_unlinkat(dir, path, flags);
}
int __wrap_mkdirat(int dir, const char* path, mode_t mode) {
    return Inject(Sys::kMkdirat, path) ? -1 : __real_mkdirat(dir, path, mode);
}
int __wrap_fchmod(int fd, mode_t mode) {
    return Inject(Sys::kFchmod) ? -1 : __real_fchmod(fd, mode);
}
int __wrap_fstat(int fd, struct stat* st) {
    return Inject(Sys::kFstat) ? -1 : __real_fstat(fd, st);
}
int __wrap_accept4(int fd, struct sockaddr* address, socklen_t* size, int flags) {
    return Inject(Sys::kAccept4) ? -1 : __real_accept4(fd, address, size, flags);
}
int __wrap_poll(struct pollfd* fds, nfds_t n, int timeout) {
    return Inject(Sys::kPoll) ? -1 : __real_poll(fds, n, timeout);
}
ssize_t __wrap_recv(int fd, void* buf, size_t n, int flags) {
    return Inject(Sys::kRecv) ? -1 : __real_recv(fd, buf, n, flags);
}
ssize_t __wrap_send(int fd, const void* buf, size_t n, int flags) {
    return Inject(Sys::kSend) ? -1 : __real_send(fd, buf, n, flags);
}

// 32-bit builds with 64-bit file offsets call these names instead.
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64 && __SIZEOF_POINTER__ == 4
int __real_open64(const char* path, int flags, ...);
int __real_openat64(int dir, const char* path, int flags, ...);
int __real_fstat64(int fd, struct stat* st);

// Uses the same Sys value as open, so one FailCalls covers both names and they share one count.
int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Inject(Sys::kOpen, path) ? -1 : __real_open64(path, flags, mode);
}

int __wrap_openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Inject(Sys::kOpenat, path) ? -1 : __real_openat64(dir, path, flags, mode);
}

int __wrap_fstat64(int fd, struct stat* st) {
    return Inject(Sys::kFstat) ? -1 : __real_fstat64(fd, st);
}
#endif

}  // extern "C"
