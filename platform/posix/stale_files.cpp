#include "platform/posix/stale_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/posix/interrupted.h"

namespace hl {
namespace {

// Folders below the root are at most this deep (a terminal path has at most
// 259 bytes); deeper ones are left alone.
constexpr uint32_t kNestingMax = 130;

// Reads the digits at *p into *value; false when there are none or too many.
bool ReadNumber(const char** p, unsigned long* value) {
    const char* s = *p;
    unsigned long v = 0;
    uint32_t digits = 0;
    while (*s >= '0' && *s <= '9') {
        if (++digits > 10) return false;
        v = v * 10 + static_cast<unsigned long>(*s++ - '0');
    }
    if (digits == 0) return false;
    *p = s;
    *value = v;
    return true;
}

// The writer's process id when name is one of our temporary names.
bool WriterOf(const char* name, const char* prefix, const char* suffix, pid_t* pid) {
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0) return false;
    const char* p = name + n;
    unsigned long id = 0;
    unsigned long serial = 0;
    if (!ReadNumber(&p, &id) || *p++ != '-' || !ReadNumber(&p, &serial)) return false;
    if (strcmp(p, suffix) != 0 || id == 0 || id > 0x7FFFFFFFul) return false;
    *pid = static_cast<pid_t>(id);
    return true;
}

// True only when no process with that id runs (one that runs under another
// user still counts as running).
bool ProcessIsGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

uint32_t Sweep(int dirFd, const char* prefix, const char* suffix, bool nested, uint32_t depth) {
    // fdopendir takes the descriptor it is given, so it works on a copy.
    int own =
        RetryInterrupted([&] { return openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0) return 0;
    DIR* dir = fdopendir(own);
    if (dir == nullptr) {
        close(own);
        return 0;
    }
    uint32_t removed = 0;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        pid_t pid = 0;
        if (WriterOf(name, prefix, suffix, &pid)) {
            if (pid != getpid() && ProcessIsGone(pid) &&
                RetryInterrupted([&] { return unlinkat(own, name, 0); }) == 0) {
                ++removed;
            }
            continue;
        }
        if (!nested || depth >= kNestingMax) continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        int sub = RetryInterrupted(
            [&] { return openat(own, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (sub < 0) continue;
        removed += Sweep(sub, prefix, suffix, nested, depth + 1);
        close(sub);
    }
    closedir(dir);
    return removed;
}

}  // namespace

bool TemporaryName(char* out, uint32_t size, const char* prefix, uint32_t n, const char* suffix) {
    int written = snprintf(out, size, "%s%ld-%u%s", prefix, static_cast<long>(getpid()),
                           static_cast<unsigned>(n), suffix);
    return written > 0 && static_cast<uint32_t>(written) < size;
}

uint32_t RemoveStaleTemporaries(int dirFd, const char* prefix, const char* suffix, bool nested) {
    return Sweep(dirFd, prefix, suffix, nested, 0);
}

}  // namespace hl
