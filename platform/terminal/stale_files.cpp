/*
 * Puts the process id and a serial number into temporary file names and parses them back to tell
 * whether the writer still runs, so the format printed and the format parsed must change together.
 */
#include "platform/terminal/stale_files.h"

#include <stdio.h>
#include <string.h>

#include "platform/terminal/terminal_os.h"

namespace hl {
namespace {

// Reads the digits at *p into *value; false when there are none or too many.
bool ReadNumber(const char** p, unsigned long* value) {
    const char* s = *p;
    unsigned long v = 0;
    uint32_t digits = 0;
    while (*s >= '0' && *s <= '9') {
        // Ten digits are enough for 4294967295, the largest 32-bit id; an eleventh refuses the
        // name.
        if (++digits > 10) return false;
        v = v * 10 + static_cast<unsigned long>(*s++ - '0');
    }
    if (digits == 0) return false;
    *p = s;
    *value = v;
    return true;
}

// The writer's process id when name is one of our temporary names.
bool WriterOf(const char* name, const char* prefix, const char* suffix, uint32_t* pid) {
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0) return false;
    const char* p = name + n;
    unsigned long id = 0;
    unsigned long serial = 0;
    if (!ReadNumber(&p, &id) || *p++ != '-' || !ReadNumber(&p, &serial)) return false;
    // The suffix must end the name: with an empty suffix, "12-3" after the prefix matches and
    // "12-3x" does not.
    if (strcmp(p, suffix) != 0 || id == 0 || id > 0xFFFFFFFFul) return false;
    *pid = static_cast<uint32_t>(id);
    return true;
}

}  // namespace

bool TemporaryName(char* out, uint32_t size, const char* prefix, uint32_t n, const char* suffix) {
    int written =
        snprintf(out, size, "%s%lu-%u%s", prefix, static_cast<unsigned long>(OsProcessId()),
                 static_cast<unsigned>(n), suffix);
    // snprintf returns the full length without the terminator, so a result equal to size was
    // already cut.
    return written > 0 && static_cast<uint32_t>(written) < size;
}

bool StaleTemporary(const char* name, const char* prefix, const char* suffix) {
    uint32_t pid = 0;
    return WriterOf(name, prefix, suffix, &pid) && pid != OsProcessId() && OsProcessIsGone(pid);
}

}  // namespace hl
