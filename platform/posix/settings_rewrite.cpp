// Storing the host ports back into the settings file, atomically.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/settings_line_reader.h"
#include "platform/posix/terminal_settings.h"

namespace hl {
namespace {

SettingsWriteFault gFault = SettingsWriteFault::kNone;

// Writes "<key> = <port>" and a line end.
bool WritePortLine(int fd, const char* key, uint16_t port, bool crlf) {
    char line[48];
    int n = snprintf(line, sizeof(line), "%s = %u%s", key, static_cast<unsigned>(port), crlf ? "\r\n" : "\n");
    return n > 0 && WriteAll(fd, line, static_cast<uint32_t>(n));
}

// Copies the old file into out, replacing every host_port and file_port line
// and appending the keys that were missing.
bool WriteNewContent(int old, int out, uint16_t hostPort, uint16_t filePort) {
    bool sawHost = false;
    bool sawFile = false;
    bool endsWithNewline = true;  // an empty file needs no line end before appended keys
    if (old >= 0) {
        SettingsLineReader reader(old);
        while (reader.Next()) {
            SettingsLineParts parts;
            SettingsLineKind kind = SplitSettingsLine(reader.head(), reader.headLength(), &parts);
            bool isHost = kind == SettingsLineKind::kKeyValue && SameWord(parts.key, parts.keyLength, "host_port");
            bool isFile = kind == SettingsLineKind::kKeyValue && SameWord(parts.key, parts.keyLength, "file_port");
            if (isHost || isFile) {
                bool crlf = !reader.cut() && reader.headLength() > 0 && reader.head()[reader.headLength() - 1] == '\r';
                if (!reader.Skip()) return false;
                if (!WritePortLine(out, isHost ? "host_port" : "file_port", isHost ? hostPort : filePort, crlf)) {
                    return false;
                }
                sawHost = sawHost || isHost;
                sawFile = sawFile || isFile;
                endsWithNewline = true;
                continue;
            }
            if (!reader.CopyTo(out)) return false;
            endsWithNewline = reader.endedWithNewline();
        }
        if (reader.failed()) return false;
    }
    if ((!sawHost || !sawFile) && !endsWithNewline && !WriteAll(out, "\n", 1)) return false;
    if (!sawHost && !WritePortLine(out, "host_port", hostPort, false)) return false;
    if (!sawFile && !WritePortLine(out, "file_port", filePort, false)) return false;
    return true;
}

void SyncFolderOf(const char* path) {
    char folder[kSettingsPathMax];
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        memcpy(folder, ".", 2);
    } else {
        size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
        memcpy(folder, path, n);
        folder[n] = '\0';
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the rename itself is already atomic
    close(fd);
}

}  // namespace

bool StoreHostPorts(uint16_t hostPort, uint16_t filePort) {
    const char* path = SettingsPath();
    size_t pathLength = strlen(path);
    static const char kSuffix[] = ".tmpXXXXXX";
    char temp[kSettingsPathMax + sizeof(kSuffix)];
    if (pathLength == 0 || pathLength + sizeof(kSuffix) > sizeof(temp)) return false;
    memcpy(temp, path, pathLength);
    memcpy(temp + pathLength, kSuffix, sizeof(kSuffix));

    int old = open(path, O_RDONLY | O_CLOEXEC);
    if (old < 0 && errno != ENOENT) return false;  // its lines could not be kept
    mode_t mode = 0644;
    struct stat st;
    if (old >= 0 && fstat(old, &st) == 0) mode = st.st_mode & 07777;

    int out = gFault == SettingsWriteFault::kCreate ? -1 : mkostemp(temp, O_CLOEXEC);
    if (out < 0) {
        if (old >= 0) close(old);
        return false;
    }
    bool ok = fchmod(out, mode) == 0 && WriteNewContent(old, out, hostPort, filePort);
    if (old >= 0) close(old);
    if (ok && gFault == SettingsWriteFault::kWrite) ok = false;
    if (ok) ok = gFault != SettingsWriteFault::kFsync && fsync(out) == 0;
    if (close(out) != 0) ok = false;
    if (ok) ok = gFault != SettingsWriteFault::kRename && rename(temp, path) == 0;
    if (!ok) {
        unlink(temp);
        return false;
    }
    SyncFolderOf(path);
    SetStoredHostPorts(hostPort, filePort);
    return true;
}

void SetSettingsWriteFaultForTest(SettingsWriteFault fault) { gFault = fault; }

}  // namespace hl
