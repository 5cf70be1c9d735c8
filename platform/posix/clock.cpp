// Time and processes on a POSIX host.
#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "platform/terminal/terminal_os.h"

namespace hl {

// Wraps the POSIX clocks, sleep and process calls, keeping no state between calls. Elapsed time
// comes from the monotonic clock, which setting the system date does not move, while dates come
// from the wall clock in whole seconds. The calendar pair converts between those seconds and local
// time, shifting years by 1900 and months by one to match struct tm.
uint64_t OsMonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void OsSleepMs(double ms) {
    // Written as a negation so that NaN returns here too, along with zero and negative waits.
    if (!(ms > 0)) return;
    if (ms > 86400000.0) ms = 86400000.0;  // a day at most; no wait of the layer is longer
    struct timespec left;
    left.tv_sec = static_cast<time_t>(ms / 1000);
    // 1500.25 ms gives 1 s and 500250000 ns.
    left.tv_nsec = static_cast<long>((ms - static_cast<double>(left.tv_sec) * 1000) * 1000000);
    if (left.tv_nsec >= 1000000000L) left.tv_nsec = 999999999L;
    // nanosleep leaves the unslept time in left, so a signal does not lengthen or shorten the
    // wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int64_t OsWallSeconds() {
    return static_cast<int64_t>(::time(nullptr));
}

bool OsLocalTime(int64_t seconds, OsCalendar* out) {
    time_t when = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&when, &local) == nullptr) return false;
    *out = OsCalendar{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour,        local.tm_min,     local.tm_sec};
    return true;
}

bool OsLocalSeconds(const OsCalendar& local, int64_t* seconds) {
    struct tm wanted = {};
    wanted.tm_year = local.year - 1900;
    wanted.tm_mon = local.month - 1;
    wanted.tm_mday = local.day;
    wanted.tm_hour = local.hour;
    wanted.tm_min = local.minute;
    wanted.tm_sec = local.second;
    // Lets mktime decide whether daylight saving applied on that date.
    wanted.tm_isdst = -1;
    time_t target = mktime(&wanted);
    if (target == static_cast<time_t>(-1)) return false;
    *seconds = static_cast<int64_t>(target);
    return true;
}

uint32_t OsProcessId() {
    return static_cast<uint32_t>(getpid());
}

bool OsProcessIsGone(uint32_t pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;  // no process id: never a group
    // Signal 0 only probes. A process owned by another user fails with EPERM and so counts as
    // still there.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace hl
