// Time and processes on Windows.
#include <windows.h>

#include <time.h>

#include "platform/terminal/terminal_os.h"

namespace hl {

uint64_t OsMonotonicMs() {
    return GetTickCount64();
}

void OsSleepMs(double ms) {
    if (!(ms > 0)) return;
    if (ms > 86400000.0) ms = 86400000.0;  // a day at most; no wait of the layer is longer
    DWORD whole = static_cast<DWORD>(ms);
    if (whole < ms) ++whole;  // never less than asked
    Sleep(whole);
}

int64_t OsWallSeconds() {
    return static_cast<int64_t>(_time64(nullptr));
}

bool OsLocalTime(int64_t seconds, OsCalendar* out) {
    __time64_t when = seconds;
    struct tm local;
    if (_localtime64_s(&local, &when) != 0) return false;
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
    wanted.tm_isdst = -1;
    __time64_t target = _mktime64(&wanted);
    if (target == -1) return false;
    *seconds = static_cast<int64_t>(target);
    return true;
}

uint32_t OsProcessId() {
    return GetCurrentProcessId();
}

bool OsProcessIsGone(uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return gone;
}

}  // namespace hl
