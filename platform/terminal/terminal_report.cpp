#include "platform/terminal/terminal_report.h"

#include <stdarg.h>
#include <stdio.h>

#include "platform/terminal/terminal_os.h"

namespace hl {

void TerminalReport(const char* format, ...) {
    static const char kPrefix[] = "terminal: ";
    char line[kReportLineSize];
    uint32_t used = sizeof(kPrefix) - 1;
    for (uint32_t i = 0; i < used; ++i) line[i] = kPrefix[i];

    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + used, sizeof(line) - used - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    uint32_t room = sizeof(line) - used - 2;  // keep room for the line end
    used += static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
    line[used++] = '\n';

    OsWriteError(line, used);
}

const char* SafeText(char* out, uint32_t outSize, const char* text, uint32_t n) {
    uint32_t i = 0;
    for (; text != nullptr && i < n && i + 1 < outSize; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    out[i] = '\0';
    return out;
}

}  // namespace hl
