// Storing the host ports back into the settings file, atomically.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/interrupted.h"
#include "platform/posix/settings_line_reader.h"
#include "platform/posix/stale_files.h"
#include "platform/posix/terminal_report.h"
#include "platform/posix/terminal_settings.h"

namespace hl {
namespace {

SettingsWriteFault gFault = SettingsWriteFault::kNone;
// Never reset, so each attempt in this process asks for a new temporary name.
uint32_t gTempCounter = 0;

// Writes "<key> = <port>" and a line end.
bool WritePortLine(int fd, const char* key, uint16_t port, bool crlf) {
    // The longest line, "host_port = 65535" with CR and LF, is 19 bytes, well within the buffer.
    char line[48];
    int n = snprintf(line, sizeof(line), "%s = %u%s", key, static_cast<unsigned>(port),
                     crlf ? "\r\n" : "\n");
    return n > 0 && WriteAll(fd, line, static_cast<uint32_t>(n));
}

// The ports the call stores, and which of them differ from the loaded ones.
struct NewPorts {
    // Both values are set even when unchanged, because a key missing from the file is appended
    // with its value.
    uint16_t host;
    uint16_t file;
    bool hostChanged;
    bool fileChanged;
};

// Copies the old file into out, replacing the host_port and file_port lines
// of a port that changed and appending the keys that were missing. Sets
// *readError when reading the old file failed.
bool WriteNewContent(int old, int out, const NewPorts& ports, int* readError) {
    bool sawHost = false;
    bool sawFile = false;
    bool endsWithNewline = true;  // an empty file needs no line end before appended keys
    if (old >= 0) {
        SettingsLineReader reader(old);
        while (reader.Next()) {
            SettingsLineParts parts;
            SettingsLineKind kind = SplitSettingsLine(reader.head(), reader.headLength(), &parts);
            bool isHost = kind == SettingsLineKind::kKeyValue &&
                          SameWord(parts.key, parts.keyLength, "host_port");
            bool isFile = kind == SettingsLineKind::kKeyValue &&
                          SameWord(parts.key, parts.keyLength, "file_port");
            // A line counts as seen even when it is copied unchanged, so its key is not appended
            // again. Where a key appears twice, each of its lines is replaced.
            sawHost = sawHost || isHost;
            sawFile = sawFile || isFile;
            if ((isHost && ports.hostChanged) || (isFile && ports.fileChanged)) {
                // The head leaves out the LF, so a CR at its end means the line ended in CR LF,
                // and the new line keeps that. This must be worked out before Skip(), which clears
                // cut(); the last byte of a cut head is not the line's end.
                bool crlf = !reader.cut() && reader.headLength() > 0 &&
                            reader.head()[reader.headLength() - 1] == '\r';
                if (!reader.Skip()) break;
                if (!WritePortLine(out, isHost ? "host_port" : "file_port",
                                   isHost ? ports.host : ports.file, crlf)) {
                    return false;
                }
                endsWithNewline = true;
                continue;
            }
            if (!reader.CopyTo(out)) {
                // CopyTo() returns false for a failed read and a failed write alike. A read
                // failure goes on to fill *readError below, which lets the caller try again; a
                // write failure leaves it 0.
                if (reader.failed()) break;
                return false;
            }
            endsWithNewline = reader.endedWithNewline();
        }
        if (reader.failed()) {
            *readError = reader.error();
            return false;
        }
    }
    // Without this, an appended key would run on from an unterminated last line, as in "a =
    // 1host_port = 5000".
    if ((!sawHost || !sawFile) && !endsWithNewline && !WriteAll(out, "\n", 1)) return false;
    if (!sawHost && !WritePortLine(out, "host_port", ports.host, false)) return false;
    if (!sawFile && !WritePortLine(out, "file_port", ports.file, false)) return false;
    return true;
}

// Syncs the folder entry, since fsync on the file alone need not make its new name last through a
// power loss. "/x/a" gives folder "/x", "/a" gives "/" and a bare "a" gives ".". The path must be
// shorter than kSettingsPathMax, which StoreHostPorts checks.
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
    int fd = RetryInterrupted([&] { return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return;
    RetryInterrupted(
        [&] { return fsync(fd); });  // best effort: the rename itself is already atomic
    close(fd);
}

// Creates a temporary file of this process beside the settings file.
int CreateTemporary(char* temp, uint32_t size, const char* path, mode_t mode) {
    char prefix[kSettingsPathMax + sizeof(kSettingsTempInfix)];
    snprintf(prefix, sizeof(prefix), "%s%s", path, kSettingsTempInfix);
    for (uint32_t tries = 0; tries < 100; ++tries) {
        if (!TemporaryName(temp, size, prefix, gTempCounter++, "")) return -1;
        // O_EXCL makes open fail with EEXIST when the name is taken, leaving that file untouched,
        // and the loop moves to the next counter value. Other errors end the search at once. Being
        // beside the settings file keeps the later rename within one folder.
        int fd = RetryInterrupted(
            [&] { return open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

enum class Outcome : uint8_t { kStored, kFailed, kReadFailed };

// One attempt at the rewrite; *error holds the errno of a failed step.
Outcome StoreOnce(const char* path, const NewPorts& ports, int* error) {
    int old = RetryInterrupted([&] { return open(path, O_RDONLY | O_CLOEXEC); });
    // A file that does not exist is no error: old stays -1 and the new file gets just the two port
    // lines.
    if (old < 0 && errno != ENOENT) {
        *error = errno;
        return Outcome::kReadFailed;  // its lines could not be kept
    }
    // Used for a new file; an existing one passes its own permission bits on to its replacement.
    mode_t mode = 0644;
    struct stat st;
    if (old >= 0 && RetryInterrupted([&] { return fstat(old, &st); }) == 0)
        mode = st.st_mode & 07777;

    char temp[kSettingsPathMax + 48];
    int out = gFault == SettingsWriteFault::kCreate
                  ? -1
                  : CreateTemporary(temp, sizeof(temp), path, mode);
    if (out < 0) {
        *error = gFault == SettingsWriteFault::kCreate ? EIO : errno;
        if (old >= 0) close(old);
        return Outcome::kFailed;
    }
    int readError = 0;
    // The mode given to open is narrowed by the process's umask, so it is set again in full.
    bool ok = RetryInterrupted([&] { return fchmod(out, mode); }) == 0 &&
              WriteNewContent(old, out, ports, &readError);
    // Taken before close(old), which could overwrite errno. A read error has its own variable and
    // goes first.
    if (!ok) *error = readError != 0 ? readError : errno;
    if (old >= 0) close(old);
    if (ok && gFault == SettingsWriteFault::kWrite) {
        ok = false;
        *error = EIO;
    }
    // A fault points the real call at no file, so a test sees the call's own result.
    if (ok) {
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // settings name on an incomplete file.
        const int synced = gFault == SettingsWriteFault::kFsync ? -1 : out;
        ok = RetryInterrupted([&] { return fsync(synced); }) == 0;
        if (!ok) *error = gFault == SettingsWriteFault::kFsync ? EIO : errno;
    }
    // Runs after a failure too, so the descriptor is released, but its error counts only when the
    // earlier steps succeeded. Some file systems report a failed write only here.
    if (close(out) != 0 && ok) {
        ok = false;
        *error = errno;
    }
    if (ok) {
        const char* from = gFault == SettingsWriteFault::kRename ? "" : temp;
        // rename replaces the old file in one step, so a reader opening path gets either the old
        // content or the new, never a mixture.
        ok = RetryInterrupted([&] { return rename(from, path); }) == 0;
        if (!ok) *error = gFault == SettingsWriteFault::kRename ? EIO : errno;
    }
    if (!ok) {
        RetryInterrupted([&] { return unlink(temp); });
        // The caller repeats only read failures; a failed write or rename is final.
        return readError != 0 ? Outcome::kReadFailed : Outcome::kFailed;
    }
    SyncFolderOf(path);
    return Outcome::kStored;
}

void ReportNotStored(const char* path, const char* why, int error) {
    char safe[160];
    char reason[96];
    TerminalReport("ports not stored in %s (%s: %s), the file left as it was",
                   SafeText(safe, sizeof(safe), path, static_cast<uint32_t>(strlen(path))), why,
                   error != 0 ? strerror_r(error, reason, sizeof(reason)) : "unknown error");
}

}  // namespace

// Returns true only when the new file is in place under the settings path. An empty or overlong
// path gives false without a report.
bool StoreHostPorts(uint16_t hostPort, uint16_t filePort) {
    const char* path = SettingsPath();
    size_t pathLength = strlen(path);
    if (pathLength == 0 || pathLength >= kSettingsPathMax) return false;
    if (SettingsFileUnreadable()) {
        // The defaults in use never go over a file that could not be read.
        ReportNotStored(path, "it could not be read when the settings were loaded", EIO);
        return false;
    }
    const TerminalSettings& loaded = Settings();
    // Compared with the settings in use, not with the file's text: a port equal to the loaded one
    // keeps its line as written.
    NewPorts ports = {hostPort, filePort, hostPort != loaded.hostPort, filePort != loaded.filePort};
    int error = 0;
    for (uint32_t attempt = 1;; ++attempt) {
        Outcome outcome = StoreOnce(path, ports, &error);
        if (outcome == Outcome::kStored) break;
        if (outcome == Outcome::kFailed) {
            ReportNotStored(path, "cannot write it", error);
            return false;
        }
        // With three attempts, a lasting transient error means a try, 10 ms, a try, 40 ms and a
        // last try before the report. Any other read error is reported at once.
        if (!TransientReadError(error) || attempt == kSettingsReadAttempts) {
            ReportNotStored(path, "cannot read it", error);
            return false;
        }
        PauseBeforeReadAttempt(attempt + 1);
    }
    // Reached only after a successful store, so a failed one does not pass the new ports on.
    SetStoredHostPorts(hostPort, filePort);
    return true;
}

// The fault stays in force for every later store until it is set to kNone.
void SetSettingsWriteFaultForTest(SettingsWriteFault fault) {
    gFault = fault;
}

}  // namespace hl
