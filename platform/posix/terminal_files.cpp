// The terminal's files: names below the settings' root, a fixed table of
// handles. Names come from callers, so they are confined to the root: no
// absolute names, no "..", no drive or stream colons, no control characters.
// Only plain files open.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_service.h"
#include "platform/posix/interrupted.h"
#include "platform/posix/settings_line_reader.h"
#include "platform/posix/terminal_settings.h"
#include "platform/posix/terminal_state.h"
#include "platform/qx.h"

namespace hl {
namespace {

constexpr int32_t kFileHandles = 8;
constexpr uint32_t kFileNameMax = 260;  // longest name a caller may give
constexpr uint32_t kFullPathMax = kSettingsPathMax + kFileNameMax + 2;  // root, '/', name

int gFiles[kFileHandles] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Builds root/name with '/' separators; empty and "." parts are dropped.
bool BuildPath(const char* name, char* out, uint32_t size) {
    if (name == nullptr || name[0] == '\0' || IsSeparator(name[0])) return false;
    size_t nameLength = strlen(name);
    if (nameLength > kFileNameMax) return false;
    const char* root = Settings().root;
    size_t used = strlen(root);
    if (used + 1 >= size) return false;
    memcpy(out, root, used);
    bool any = false;
    const char* p = name;
    while (*p != '\0') {
        while (IsSeparator(*p)) ++p;
        const char* part = p;
        while (*p != '\0' && !IsSeparator(*p)) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == 0x7f || c == ':') return false;
            ++p;
        }
        size_t n = static_cast<size_t>(p - part);
        if (n == 0 || (n == 1 && part[0] == '.')) continue;
        if (n == 2 && part[0] == '.' && part[1] == '.') return false;
        if (used + 1 + n + 1 > size) return false;
        out[used++] = '/';
        memcpy(out + used, part, n);
        used += n;
        any = true;
    }
    out[used] = '\0';
    return any;
}

int FdOf(int32_t handle) {
    return handle >= 0 && handle < kFileHandles ? gFiles[handle] : -1;
}

}  // namespace

void ResetFilesForTest() {
    for (int& fd : gFiles) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace hl

extern "C" {

int32_t qxFileOpen(const char* name, const char* mode) {
    hl::LeaveFileService();
    if (mode == nullptr) return -1;
    int flags;
    if (strcmp(mode, "r") == 0) {
        flags = O_RDONLY;
    } else if (strcmp(mode, "a") == 0) {
        flags = O_WRONLY | O_CREAT;  // no O_APPEND: a seek must move later writes
    } else {
        return -1;
    }
    int32_t handle = 0;
    while (handle < hl::kFileHandles && hl::gFiles[handle] >= 0) ++handle;
    if (handle == hl::kFileHandles) return -1;
    char path[hl::kFullPathMax];
    if (!hl::BuildPath(name, path, sizeof(path))) return -1;
    int fd = hl::RetryInterrupted([&] { return open(path, flags | O_CLOEXEC, 0644); });
    if (fd < 0) return -1;
    struct stat st;
    if (hl::RetryInterrupted([&] { return fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode) ||
        ((flags & O_WRONLY) != 0 && lseek(fd, 0, SEEK_END) < 0)) {
        close(fd);
        return -1;
    }
    hl::gFiles[handle] = fd;
    return handle;
}

int32_t qxFileClose(int32_t handle) {
    hl::LeaveFileService();
    int fd = hl::FdOf(handle);
    if (fd < 0) return -1;
    hl::gFiles[handle] = -1;
    return close(fd) == 0 ? 0 : -1;
}

// Returns the number of bytes written, or -1.
int32_t qxFileWriteText(int32_t handle, const char* text) {
    hl::LeaveFileService();
    int fd = hl::FdOf(handle);
    if (fd < 0 || text == nullptr) return -1;
    size_t n = strlen(text);
    if (n > static_cast<size_t>(INT32_MAX)) return -1;
    return hl::WriteAll(fd, text, static_cast<uint32_t>(n)) ? static_cast<int32_t>(n) : -1;
}

// Origin 0 start, 1 current position, 2 end. Returns 0, or -1.
int32_t qxFileSeek(int32_t handle, int32_t offset, int32_t origin) {
    hl::LeaveFileService();
    int fd = hl::FdOf(handle);
    if (fd < 0) return -1;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    return lseek(fd, offset, whence) < 0 ? -1 : 0;
}

// The position in bytes, or -1 (also for a position past 2^31 - 1).
int32_t qxFileTell(int32_t handle) {
    hl::LeaveFileService();
    int fd = hl::FdOf(handle);
    if (fd < 0) return -1;
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || pos > static_cast<off_t>(INT32_MAX)) return -1;
    return static_cast<int32_t>(pos);
}

}  // extern "C"
