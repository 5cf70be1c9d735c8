// The trace log: stamped lines appended to __reqlog.l0g in the terminal root,
// written only when that file exists at the first line of the process.
#ifndef HOSTLINK_DIAG_TRACE_LOG_H
#define HOSTLINK_DIAG_TRACE_LOG_H

#include <stdint.h>

namespace hl {

// Largest line, stamp included; longer text is cut to fit.
constexpr uint32_t kTraceLineSize = 256;
// Past this position the log writes an end marker and starts again at the top.
constexpr int32_t kTraceWrapLimit = 102400;

// Appends one stamped line. Every format used by the library ends in "\r\n".
void TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True once the first line of the process found no log file: tracing stays
// off from then on.
extern bool gTraceOff;

// "YYYY/MM/DD hh:mm:ss <name> start" with the terminal clock.
void TraceCallStart(const char* name);
// "<name> end (<result>)".
void TraceCallEnd(const char* name, int32_t result);

// Tests only: forget the open handle, as if the process had just started.
void TraceResetForTest();

}  // namespace hl

// The library's trace lines go through this: with tracing off, a line costs a
// test, not a variadic call, and its arguments are not worked out (so they
// must not call anything the exchange depends on).
#define HL_TRACE(...) (::hl::gTraceOff ? void() : ::hl::TraceLog(__VA_ARGS__))

#endif  // HOSTLINK_DIAG_TRACE_LOG_H
