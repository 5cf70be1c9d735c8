// The terminal clock (host local time plus an offset held here), the tick
// counter and the pause.
#include "platform/qx.h"
#include "platform/terminal/file_service.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_settings.h"
#include "platform/terminal/terminal_state.h"

namespace hl {
namespace {

// Seconds added to the host's local time; set by qxSetLocalTime only.
int64_t gClockOffset = 0;

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

void SleepMilliseconds(double ms) {
    OsSleepMs(ms);
}

void ResetClockForTest() {
    gClockOffset = 0;
}

}  // namespace hl

extern "C" {

uint32_t qxGetTickCount(void) {
    hl::LeaveFileService();
    return static_cast<uint32_t>(hl::OsMonotonicMs());
}

void qxSleep(int32_t count, int32_t) {
    hl::LeaveFileService();
    if (count <= 0) return;
    hl::SleepMilliseconds(static_cast<double>(count) * 100.0 * hl::Settings().timeScale);
}

void qxGetLocalTime(QxDate* date, QxTime* time) {
    hl::LeaveFileService();
    hl::OsCalendar local;
    if (!hl::OsLocalTime(hl::OsWallSeconds() + hl::gClockOffset, &local)) {
        local = hl::OsCalendar{1970, 1, 1, 0, 0, 0};
    }
    if (date != nullptr) {
        date->year = static_cast<int16_t>(local.year);
        date->month = static_cast<int8_t>(local.month);
        date->day = static_cast<int8_t>(local.day);
    }
    if (time != nullptr) {
        time->hour = static_cast<int8_t>(local.hour);
        time->minute = static_cast<int8_t>(local.minute);
        time->second = static_cast<int8_t>(local.second);
    }
}

// Returns 1 when the clock was set, 0 for a date or time that does not exist.
int32_t qxSetLocalTime(const QxDate* date, const QxTime* time) {
    hl::LeaveFileService();
    if (date == nullptr || time == nullptr) return 0;
    int year = date->year;
    int month = date->month;
    int day = date->day;
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > hl::DaysInMonth(year, month)) {
        return 0;
    }
    if (time->hour < 0 || time->hour > 23 || time->minute < 0 || time->minute > 59 ||
        time->second < 0 || time->second > 59) {
        return 0;
    }
    hl::OsCalendar wanted{year, month, day, time->hour, time->minute, time->second};
    int64_t target = 0;
    if (!hl::OsLocalSeconds(wanted, &target)) return 0;
    hl::gClockOffset = target - hl::OsWallSeconds();
    return 1;
}

}  // extern "C"
