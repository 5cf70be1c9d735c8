// The terminal clock (host local time plus an offset held here), the tick
// counter and the pause.
#include <errno.h>
#include <time.h>

#include "platform/posix/file_service.h"
#include "platform/posix/terminal_settings.h"
#include "platform/posix/terminal_state.h"
#include "platform/qx.h"

namespace hl {
namespace {

// Seconds added to the host's local time; set by qxSetLocalTime only.
int64_t gClockOffset = 0;

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table directly.
int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

void SleepMilliseconds(double ms) {
    // Written as a negation so that a NaN returns here too.
    if (!(ms > 0)) return;
    if (ms > 86400000.0) ms = 86400000.0;  // a day at most; no wait of the layer is longer
    struct timespec left;
    left.tv_sec = static_cast<time_t>(ms / 1000);
    // The part below a second, in nanoseconds: 1500.5 ms gives 1 s and 500500000 ns.
    left.tv_nsec = static_cast<long>((ms - static_cast<double>(left.tv_sec) * 1000) * 1000000);
    // nanosleep rejects a nanosecond field of a full second, and the loop below would then end
    // without waiting.
    if (left.tv_nsec >= 1000000000L) left.tv_nsec = 999999999L;
    // An interrupted nanosleep stores the time still to wait in left, so the next round resumes
    // instead of starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void ResetClockForTest() {
    gClockOffset = 0;
}

}  // namespace hl

extern "C" {

uint32_t qxGetTickCount(void) {
    hl::LeaveFileService();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits, then cut to 32: the count wraps to 0 after about 49.7 days. The
    // monotonic clock keeps it unaffected by qxSetLocalTime.
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void qxSleep(int32_t count, int32_t) {
    hl::LeaveFileService();
    if (count <= 0) return;
    // The count is in tenths of a second: 5 at a time scale of 1 waits 500 ms.
    hl::SleepMilliseconds(static_cast<double>(count) * 100.0 * hl::Settings().timeScale);
}

void qxGetLocalTime(QxDate* date, QxTime* time) {
    hl::LeaveFileService();
    time_t now = ::time(nullptr) + static_cast<time_t>(hl::gClockOffset);
    struct tm local;
    // If the conversion fails, the caller gets 1970-01-01 00:00:00.
    if (localtime_r(&now, &local) == nullptr) {
        struct tm zero = {};
        zero.tm_year = 70;
        zero.tm_mday = 1;
        local = zero;
    }
    if (date != nullptr) {
        date->year = static_cast<int16_t>(local.tm_year + 1900);
        date->month = static_cast<int8_t>(local.tm_mon + 1);
        date->day = static_cast<int8_t>(local.tm_mday);
    }
    if (time != nullptr) {
        time->hour = static_cast<int8_t>(local.tm_hour);
        time->minute = static_cast<int8_t>(local.tm_min);
        time->second = static_cast<int8_t>(local.tm_sec);
    }
}

// Returns 1 when the clock was set, 0 for a date or time that does not exist.
int32_t qxSetLocalTime(const QxDate* date, const QxTime* time) {
    hl::LeaveFileService();
    if (date == nullptr || time == nullptr) return 0;
    int year = date->year;
    int month = date->month;
    int day = date->day;
    // The month is checked before DaysInMonth runs, which keeps its table index in range.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > hl::DaysInMonth(year, month)) {
        return 0;
    }
    if (time->hour < 0 || time->hour > 23 || time->minute < 0 || time->minute > 59 ||
        time->second < 0 || time->second > 59) {
        return 0;
    }
    struct tm wanted = {};
    wanted.tm_year = year - 1900;
    wanted.tm_mon = month - 1;
    wanted.tm_mday = day;
    wanted.tm_hour = time->hour;
    wanted.tm_min = time->minute;
    wanted.tm_sec = time->second;
    // A negative value makes mktime work out whether daylight saving time applies on that date.
    wanted.tm_isdst = -1;
    time_t target = mktime(&wanted);
    if (target == static_cast<time_t>(-1)) return 0;
    // Measured against the host's own clock, so a new setting replaces the earlier offset rather
    // than adding to it.
    hl::gClockOffset = static_cast<int64_t>(target) - static_cast<int64_t>(::time(nullptr));
    return 1;
}

}  // extern "C"
