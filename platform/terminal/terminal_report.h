// One-line reports of the emulated terminal on stderr (settings problems and
// the like). Lines are formatted into a fixed buffer and written in one
// piece; text that came from outside is passed through SafeText first.
#ifndef HOSTLINK_PLATFORM_TERMINAL_TERMINAL_REPORT_H
#define HOSTLINK_PLATFORM_TERMINAL_TERMINAL_REPORT_H

#include <stdint.h>

namespace hl {

// Longest report line; longer text is cut.
constexpr uint32_t kReportLineSize = 512;

// Writes "terminal: <text>\n" to stderr.
void TerminalReport(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies at most n bytes of text into out (outSize > 0), replacing every byte
// (NUL included)
// that is not printable ASCII by '?', and terminates it; returns out.
const char* SafeText(char* out, uint32_t outSize, const char* text, uint32_t n);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_TERMINAL_REPORT_H
