// Storing the host ports back into the settings file, atomically.
#include <stdio.h>
#include <string.h>

#include "platform/terminal/settings_line_reader.h"
#include "platform/terminal/stale_files.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_report.h"
#include "platform/terminal/terminal_settings.h"

namespace hl {
namespace {

SettingsWriteFault gFault = SettingsWriteFault::kNone;
uint32_t gTempCounter = 0;

// Writes "<key> = <port>" and a line end.
bool WritePortLine(OsHandle fd, const char* key, uint16_t port, bool crlf) {
    char line[48];
    int n = snprintf(line, sizeof(line), "%s = %u%s", key, static_cast<unsigned>(port),
                     crlf ? "\r\n" : "\n");
    return n > 0 && WriteAll(fd, line, static_cast<uint32_t>(n));
}

// The ports the call stores, and which of them differ from the loaded ones.
struct NewPorts {
    uint16_t host;
    uint16_t file;
    bool hostChanged;
    bool fileChanged;
};

// Copies the old file into out, replacing the host_port and file_port lines
// of a port that changed and appending the keys that were missing. Sets
// *readError when reading the old file failed.
bool WriteNewContent(OsHandle old, OsHandle out, const NewPorts& ports, int* readError) {
    bool sawHost = false;
    bool sawFile = false;
    bool endsWithNewline = true;  // an empty file needs no line end before appended keys
    if (old != kNoHandle) {
        SettingsLineReader reader(old);
        while (reader.Next()) {
            SettingsLineParts parts;
            SettingsLineKind kind = SplitSettingsLine(reader.head(), reader.headLength(), &parts);
            bool isHost = kind == SettingsLineKind::kKeyValue &&
                          SameWord(parts.key, parts.keyLength, "host_port");
            bool isFile = kind == SettingsLineKind::kKeyValue &&
                          SameWord(parts.key, parts.keyLength, "file_port");
            sawHost = sawHost || isHost;
            sawFile = sawFile || isFile;
            if ((isHost && ports.hostChanged) || (isFile && ports.fileChanged)) {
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
    if ((!sawHost || !sawFile) && !endsWithNewline && !WriteAll(out, "\n", 1)) return false;
    if (!sawHost && !WritePortLine(out, "host_port", ports.host, false)) return false;
    if (!sawFile && !WritePortLine(out, "file_port", ports.file, false)) return false;
    return true;
}

// Creates a temporary file of this process beside the settings file, with
// the permissions of the old one.
OsHandle CreateTemporary(char* temp, uint32_t size, const char* path, OsHandle like, int* error) {
    char prefix[kSettingsPathMax + sizeof(kSettingsTempInfix)];
    snprintf(prefix, sizeof(prefix), "%s%s", path, kSettingsTempInfix);
    *error = OsIoError();
    for (uint32_t tries = 0; tries < 100; ++tries) {
        if (!TemporaryName(temp, size, prefix, gTempCounter++, "")) return kNoHandle;
        OsHandle file = OsCreateExclusive(temp, like, error);
        if (file != kNoHandle || OsErrorKindOf(*error) != OsErrorKind::kExists) return file;
    }
    return kNoHandle;
}

enum class Outcome : uint8_t { kStored, kFailed, kReadFailed };

// One attempt at the rewrite; *error holds the system error of a failed step.
Outcome StoreOnce(const char* path, const NewPorts& ports, int* error) {
    OsHandle old = OsOpenRead(path, error);
    if (old == kNoHandle && OsErrorKindOf(*error) != OsErrorKind::kMissing) {
        return Outcome::kReadFailed;  // its lines could not be kept
    }
    int ignored = 0;
    char temp[kSettingsPathMax + 48];
    OsHandle out = gFault == SettingsWriteFault::kCreate
                       ? kNoHandle
                       : CreateTemporary(temp, sizeof(temp), path, old, error);
    if (out == kNoHandle) {
        if (gFault == SettingsWriteFault::kCreate) *error = OsIoError();
        if (old != kNoHandle) OsClose(old, &ignored);
        return Outcome::kFailed;
    }
    int readError = 0;
    bool ok = WriteNewContent(old, out, ports, &readError);
    if (!ok) *error = readError != 0 ? readError : OsIoError();
    if (old != kNoHandle) OsClose(old, &ignored);
    if (ok && gFault == SettingsWriteFault::kWrite) {
        ok = false;
        *error = OsIoError();
    }
    // A fault points the real call at no file, so a test sees the call's own result.
    if (ok) {
        ok = OsFlush(gFault == SettingsWriteFault::kFsync ? kNoHandle : out, error);
        if (!ok && gFault == SettingsWriteFault::kFsync) *error = OsIoError();
    }
    int closeError = 0;
    if (!OsClose(out, &closeError) && ok) {
        ok = false;
        *error = closeError;
    }
    if (ok) {
        ok = OsReplace(gFault == SettingsWriteFault::kRename ? "" : temp, path, error);
        if (!ok && gFault == SettingsWriteFault::kRename) *error = OsIoError();
    }
    if (!ok) {
        OsRemove(temp);
        return readError != 0 ? Outcome::kReadFailed : Outcome::kFailed;
    }
    OsSyncFolderOf(path);
    return Outcome::kStored;
}

void ReportNotStored(const char* path, const char* why, int error) {
    char safe[160];
    char reason[96];
    TerminalReport("ports not stored in %s (%s: %s), the file left as it was",
                   SafeText(safe, sizeof(safe), path, static_cast<uint32_t>(strlen(path))), why,
                   error != 0 ? OsErrorText(error, reason, sizeof(reason)) : "unknown error");
}

}  // namespace

bool StoreHostPorts(uint16_t hostPort, uint16_t filePort) {
    const char* path = SettingsPath();
    size_t pathLength = strlen(path);
    if (pathLength == 0 || pathLength >= kSettingsPathMax) return false;
    if (SettingsFileUnreadable()) {
        // The defaults in use never go over a file that could not be read.
        ReportNotStored(path, "it could not be read when the settings were loaded", OsIoError());
        return false;
    }
    const TerminalSettings& loaded = Settings();
    NewPorts ports = {hostPort, filePort, hostPort != loaded.hostPort, filePort != loaded.filePort};
    int error = 0;
    for (uint32_t attempt = 1;; ++attempt) {
        Outcome outcome = StoreOnce(path, ports, &error);
        if (outcome == Outcome::kStored) break;
        if (outcome == Outcome::kFailed) {
            ReportNotStored(path, "cannot write it", error);
            return false;
        }
        if (!TransientReadError(error) || attempt == kSettingsReadAttempts) {
            ReportNotStored(path, "cannot read it", error);
            return false;
        }
        PauseBeforeReadAttempt(attempt + 1);
    }
    SetStoredHostPorts(hostPort, filePort);
    return true;
}

void SetSettingsWriteFaultForTest(SettingsWriteFault fault) {
    gFault = fault;
}

}  // namespace hl
