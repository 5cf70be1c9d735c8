// The terminal's files: names below the settings' root, a fixed table of
// handles. Names come from callers, so they are confined to the root: no
// absolute names, no "..", no drive or stream colons, no control characters,
// nothing the host system would take for a device or alter; each refusal is
// one line on stderr. Only plain files open, never through a link.
#include <string.h>

#include "platform/qx.h"
#include "platform/terminal/file_service.h"
#include "platform/terminal/settings_line_reader.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_report.h"
#include "platform/terminal/terminal_settings.h"
#include "platform/terminal/terminal_state.h"

namespace hl {
namespace {

constexpr int32_t kFileHandles = 8;
constexpr uint32_t kFileNameMax = 260;  // longest name a caller may give

OsHandle gFiles[kFileHandles] = {kNoHandle, kNoHandle, kNoHandle, kNoHandle,
                                 kNoHandle, kNoHandle, kNoHandle, kNoHandle};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Builds the path below the root with '/' separators; empty and "." parts
// are dropped. False for a name that must not be opened.
bool BuildPath(const char* name, char* out, uint32_t size) {
    if (name == nullptr || name[0] == '\0' || IsSeparator(name[0])) return false;
    size_t nameLength = strlen(name);
    if (nameLength > kFileNameMax) return false;
    uint32_t used = 0;
    const char* p = name;
    while (*p != '\0') {
        while (IsSeparator(*p)) ++p;
        const char* part = p;
        while (*p != '\0' && !IsSeparator(*p)) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == 0x7f || c == ':') return false;
            ++p;
        }
        uint32_t n = static_cast<uint32_t>(p - part);
        if (n == 0 || (n == 1 && part[0] == '.')) continue;
        if (n == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!OsNamePartAcceptable(part, n)) return false;
        if (used + (used > 0 ? 1 : 0) + n + 1 > size) return false;
        if (used > 0) out[used++] = '/';
        memcpy(out + used, part, n);
        used += n;
    }
    out[used] = '\0';
    return used > 0;
}

OsHandle FileOf(int32_t handle) {
    return handle >= 0 && handle < kFileHandles ? gFiles[handle] : kNoHandle;
}

}  // namespace

void ResetFilesForTest() {
    int ignored = 0;
    for (OsHandle& file : gFiles) {
        if (file != kNoHandle) OsClose(file, &ignored);
        file = kNoHandle;
    }
}

}  // namespace hl

extern "C" {

int32_t qxFileOpen(const char* name, const char* mode) {
    hl::LeaveFileService();
    if (mode == nullptr) return -1;
    hl::OsFileMode how;
    if (strcmp(mode, "r") == 0) {
        how = hl::OsFileMode::kRead;
    } else if (strcmp(mode, "a") == 0) {
        how = hl::OsFileMode::kWrite;  // at the end, but a seek moves later writes
    } else {
        return -1;
    }
    int32_t handle = 0;
    while (handle < hl::kFileHandles && hl::gFiles[handle] != hl::kNoHandle) ++handle;
    if (handle == hl::kFileHandles) return -1;
    char below[hl::kFileNameMax + 1];
    if (!hl::BuildPath(name, below, sizeof(below))) {
        char safe[80];
        hl::TerminalReport("file \"%s\" refused: not a plain name below the root",
                           hl::SafeText(safe, sizeof(safe), name,
                                        name != nullptr ? static_cast<uint32_t>(strlen(name)) : 0));
        return -1;
    }
    int error = 0;
    hl::OsHandle file = hl::OsOpenTerminalFile(hl::Settings().root, below, how, &error);
    if (file == hl::kNoHandle) return -1;
    hl::gFiles[handle] = file;
    return handle;
}

int32_t qxFileClose(int32_t handle) {
    hl::LeaveFileService();
    hl::OsHandle file = hl::FileOf(handle);
    if (file == hl::kNoHandle) return -1;
    hl::gFiles[handle] = hl::kNoHandle;
    int error = 0;
    return hl::OsClose(file, &error) ? 0 : -1;
}

// Returns the number of bytes written, or -1.
int32_t qxFileWriteText(int32_t handle, const char* text) {
    hl::LeaveFileService();
    hl::OsHandle file = hl::FileOf(handle);
    if (file == hl::kNoHandle || text == nullptr) return -1;
    size_t n = strlen(text);
    if (n > static_cast<size_t>(INT32_MAX)) return -1;
    return hl::WriteAll(file, text, static_cast<uint32_t>(n)) ? static_cast<int32_t>(n) : -1;
}

// Origin 0 start, 1 current position, 2 end. Returns 0, or -1.
int32_t qxFileSeek(int32_t handle, int32_t offset, int32_t origin) {
    hl::LeaveFileService();
    hl::OsHandle file = hl::FileOf(handle);
    if (file == hl::kNoHandle || origin < 0 || origin > 2) return -1;
    int64_t position = 0;
    return hl::OsSeek(file, offset, origin, &position) ? 0 : -1;
}

// The position in bytes, or -1 (also for a position past 2^31 - 1).
int32_t qxFileTell(int32_t handle) {
    hl::LeaveFileService();
    hl::OsHandle file = hl::FileOf(handle);
    if (file == hl::kNoHandle) return -1;
    int64_t position = 0;
    if (!hl::OsSeek(file, 0, 1, &position) || position < 0 || position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}

}  // extern "C"
