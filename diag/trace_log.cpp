// The trace log: switched on by the presence of the log file at the first
// line of the process, kept near 100 KB by wrapping to the top of the file.
#include "diag/trace_log.h"

#include <stdarg.h>

#include "diag/format_text.h"
#include "hostlink.h"
#include "platform/qx.h"

namespace hl {

bool gTraceOff = false;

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
// Something was written after the last line end (a write that failed part of
// the way, a text cut to the line buffer): the next line must not join it.
bool gLineOpen = false;

// No log file: nothing is written for the rest of the process.
void SwitchOff() {
    gTraceHandle = kHandleOff;
    gTraceOff = true;
}

// Writes length characters of text; true when they all went out. A failed
// write leaves the line open unless it wrote nothing at all.
bool Write(const char* text, int32_t length) {
    const int32_t written = qxFileWriteText(gTraceHandle, text);
    if (written == length) return true;
    if (written > 0) gLineOpen = true;
    return false;
}

// Ends the open line, if there is one; false when it stays open.
bool CloseLine() {
    if (!gLineOpen) return true;
    if (qxFileWriteText(gTraceHandle, kTraceLineEnd) != sizeof kTraceLineEnd - 1) return false;
    gLineOpen = false;
    return true;
}

// Opens the log once per process; false when tracing is off.
bool TraceOpen() {
    if (gTraceHandle == kHandleOff) return false;
    if (gTraceHandle >= 0) return true;

    // Probe with "r" so that a missing file is not created by "a".
    int32_t probe = qxFileOpen(kTraceFileName, "r");
    if (probe < 0) {
        SwitchOff();
        return false;
    }
    qxFileClose(probe);

    int32_t handle = qxFileOpen(kTraceFileName, "a");
    if (handle < 0) {
        SwitchOff();
        return false;
    }
    gTraceHandle = handle;
    gLineOpen = false;
    if (qxFileWriteText(gTraceHandle, kTraceHeader) > 0) {
        gLineOpen = true;
        CloseLine();
    }
    return true;
}

}  // namespace

void TraceLog(const char* format, ...) {
    if (!format || !TraceOpen()) return;

    // A line left open is ended first; while it cannot be, lines are dropped
    // rather than joined to it.
    if (!CloseLine()) return;

    // A negative position counts as below the limit.
    if (qxFileTell(gTraceHandle) > kTraceWrapLimit) {
        qxFileWriteText(gTraceHandle, kTraceEndMarker);
        qxFileSeek(gTraceHandle, 0, 0);
    }

    char line[kTraceLineSize];
    const int32_t stamp =
        qxSprintf(line, sizeof line, "[%05d]\t", static_cast<int>(qxGetTickCount() & 0xFFFFu));
    // Without its stamp the line is dropped.
    if (!Write(line, stamp)) return;
    gLineOpen = true;

    // The formatting is bounded by the buffer: longer text is cut, never overrun.
    va_list args;
    va_start(args, format);
    int32_t length = FormatText(line, sizeof line, format, args);
    va_end(args);
    line[sizeof line - 1] = '\0';
    if (length < 0 || length > static_cast<int32_t>(sizeof line - 1)) length = sizeof line - 1;
    const bool ended = length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n';
    if (Write(line, length) && ended) {
        gLineOpen = false;
        return;
    }
    // A text that did not go out whole, or was cut before its line end.
    CloseLine();
}

void TraceCallStart(const char* name) {
    // The clock is read only for a line that is written.
    if (!TraceOpen()) return;
    QxDate date{};
    QxTime time{};
    qxGetLocalTime(&date, &time);
    TraceLog("%04d/%02d/%02d %02d:%02d:%02d %s start\r\n", date.year, date.month, date.day,
             time.hour, time.minute, time.second, name ? name : "");
}

void TraceCallEnd(const char* name, int32_t result) {
    HL_TRACE("%s end (%d)\r\n", name ? name : "", static_cast<int>(result));
}

void TraceResetForTest() {
    if (gTraceHandle >= 0) qxFileClose(gTraceHandle);
    gTraceHandle = kHandleUnopened;
    gTraceOff = false;
    gLineOpen = false;
}

}  // namespace hl
