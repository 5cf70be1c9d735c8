// The trace log: switched on by the presence of the log file at the first
// line of the process, kept near 100 KB by wrapping to the top of the file.
#include "diag/trace_log.h"

#include <stdarg.h>

#include "hostlink.h"
#include "platform/qx.h"

namespace hl {
namespace {

constexpr char kTraceFileName[] = "__reqlog.l0g";
// "v1.0.1.0": the library version and a build number of 0.
constexpr char kTraceHeader[] = "v" HOSTLINK_VERSION_STRING ".0";
constexpr char kTraceLineEnd[] = "\r\n";
constexpr char kTraceEndMarker[] = "***end***\r\n";

constexpr int32_t kHandleUnopened = -1;  // no line written yet in this process
constexpr int32_t kHandleOff = -2;       // no log file: tracing stays off

// Kept 32 bits wide so that no handle the terminal gives is cut short.
int32_t gTraceHandle = kHandleUnopened;

// Opens the log once per process; false when tracing is off.
bool TraceOpen() {
    if (gTraceHandle == kHandleOff) return false;
    if (gTraceHandle >= 0) return true;

    // Probe with "r" so that a missing file is not created by "a".
    int32_t probe = qxFileOpen(kTraceFileName, "r");
    if (probe < 0) {
        gTraceHandle = kHandleOff;
        return false;
    }
    qxFileClose(probe);

    int32_t handle = qxFileOpen(kTraceFileName, "a");
    if (handle < 0) {
        gTraceHandle = kHandleOff;
        return false;
    }
    gTraceHandle = handle;
    qxFileWriteText(gTraceHandle, kTraceHeader);
    qxFileWriteText(gTraceHandle, kTraceLineEnd);
    return true;
}

}  // namespace

void TraceLog(const char* format, ...) {
    if (!format || !TraceOpen()) return;

    // A negative position counts as below the limit.
    if (qxFileTell(gTraceHandle) > kTraceWrapLimit) {
        qxFileWriteText(gTraceHandle, kTraceEndMarker);
        qxFileSeek(gTraceHandle, 0, 0);
    }

    char line[kTraceLineSize];
    qxSprintf(line, sizeof line, "[%05d]\t", static_cast<int>(qxGetTickCount() & 0xFFFFu));
    qxFileWriteText(gTraceHandle, line);

    // The formatting is bounded by the buffer: longer text is cut, never overrun.
    va_list args;
    va_start(args, format);
    qxVsprintf(line, sizeof line, format, args);
    va_end(args);
    line[sizeof line - 1] = '\0';
    qxFileWriteText(gTraceHandle, line);
}

void TraceCallStart(const char* name) {
    QxDate date{};
    QxTime time{};
    qxGetLocalTime(&date, &time);
    TraceLog("%04d/%02d/%02d %02d:%02d:%02d %s start\r\n", date.year, date.month, date.day,
             time.hour, time.minute, time.second, name ? name : "");
}

void TraceCallEnd(const char* name, int32_t result) {
    TraceLog("%s end (%d)\r\n", name ? name : "", static_cast<int>(result));
}

void TraceResetForTest() {
    if (gTraceHandle >= 0) qxFileClose(gTraceHandle);
    gTraceHandle = kHandleUnopened;
}

}  // namespace hl
