// Reading the settings file. Every key has one row in kKeys: its name, how
// its value is parsed and how it falls back to its default.
#include "platform/terminal/terminal_settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/terminal/settings_line_reader.h"
#include "platform/terminal/stale_files.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_report.h"

namespace hl {
namespace {

constexpr char kDefaultPath[] = "terminal.ini";

TerminalSettings gSettings;
TerminalSettings gDefaults;
char gPath[kSettingsPathMax];
char gRootValue[kSettingsPathMax];  // root as written in the file; empty: not given
bool gLoaded = false;
uint32_t gQuietThrough = 0;  // lines reported by an earlier attempt at reading the file

enum class FileState : uint8_t { kMissing, kRead, kUnreadable };
FileState gFileState;

// ------------------------------------------------------------ value parsers

bool ParseInteger(const char* v, uint32_t n, int64_t min, int64_t max, int64_t* out) {
    uint32_t i = 0;
    bool negative = false;
    if (i < n && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    if (i == n) return false;
    int64_t value = 0;
    for (; i < n; ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        if (value > (INT64_MAX - 9) / 10) return false;  // far beyond any range used here
        value = value * 10 + (v[i] - '0');
    }
    if (negative) value = -value;
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

template <typename T>
bool ParseNumber(const char* v, uint32_t n, int64_t min, int64_t max, T* out) {
    int64_t value;
    if (!ParseInteger(v, n, min, max, &value)) return false;
    *out = static_cast<T>(value);
    return true;
}

// Dotted decimal, four groups of 0 to 255.
bool ParseAddress(const char* v, uint32_t n, uint8_t out[4]) {
    uint8_t groups[4];
    uint32_t i = 0;
    for (int g = 0; g < 4; ++g) {
        if (g > 0) {
            if (i == n || v[i] != '.') return false;
            ++i;
        }
        uint32_t start = i;
        uint32_t value = 0;
        while (i < n && v[i] >= '0' && v[i] <= '9' && i - start < 3)
            value = value * 10 + (v[i++] - '0');
        if (i == start || value > 255) return false;
        groups[g] = static_cast<uint8_t>(value);
    }
    if (i != n) return false;
    memcpy(out, groups, 4);
    return true;
}

// Digits with an optional fraction ("1", "0.1", "2.5"), 0 to 1000. Parsed by
// hand so that the locale's decimal mark plays no part.
bool ParseScale(const char* v, uint32_t n, double* out) {
    uint32_t i = 0;
    double value = 0;
    uint32_t digits = 0;
    for (; i < n && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (v[i] - '0');
        if (value > 1000) return false;
    }
    if (i < n && v[i] == '.') {
        ++i;
        double unit = 0.1;
        for (; i < n && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
            value += (v[i] - '0') * unit;
            unit /= 10;
        }
    }
    if (digits == 0 || i != n || value > 1000) return false;
    *out = value;
    return true;
}

// Comma list of 32-bit results; blanks around entries allowed.
bool ParseList(const char* v, uint32_t n, bool emptyAllowed, ResultList* out) {
    ResultList list;
    list.count = 0;
    if (n == 0) {
        if (!emptyAllowed) return false;
        *out = list;
        return true;
    }
    uint32_t i = 0;
    for (;;) {
        uint32_t start = i;
        while (i < n && v[i] != ',') ++i;
        const char* item = v + start;
        uint32_t len = i - start;
        while (len > 0 && (*item == ' ' || *item == '\t')) ++item, --len;
        while (len > 0 && (item[len - 1] == ' ' || item[len - 1] == '\t')) --len;
        if (list.count == kResultListMax) return false;
        if (!ParseNumber(item, len, INT32_MIN, INT32_MAX, &list.values[list.count])) return false;
        ++list.count;
        if (i == n) break;
        ++i;  // the comma
    }
    *out = list;
    return true;
}

// "major.minor", each 0 to 255.
bool ParseVersion(const char* v, uint32_t n, uint8_t out[2]) {
    uint32_t dot = 0;
    while (dot < n && v[dot] != '.') ++dot;
    if (dot == n) return false;
    uint8_t major;
    uint8_t minor;
    if (!ParseNumber(v, dot, 0, 255, &major) ||
        !ParseNumber(v + dot + 1, n - dot - 1, 0, 255, &minor)) {
        return false;
    }
    out[0] = major;
    out[1] = minor;
    return true;
}

// Text without control characters, at most max bytes.
bool ParseText(const char* v, uint32_t n, uint32_t max, char* out) {
    if (n > max) return false;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    memcpy(out, v, n);
    out[n] = '\0';
    return true;
}

// ------------------------------------------------------------ the keys

struct KeyRow {
    const char* name;
    const char* form;  // what the value must look like, for the report of a bad one
    bool (*parse)(const char* v, uint32_t n, TerminalSettings& s);
    void (*reset)(TerminalSettings& s);
};

const KeyRow kKeys[] = {
    {"host_address", "four dotted numbers 0 to 255, such as 192.168.0.10",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseAddress(v, n, s.hostAddress);
     },
     [](TerminalSettings& s) { memcpy(s.hostAddress, gDefaults.hostAddress, 4); }},
    {"host_port", "a port number, 0 to 65535",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseNumber(v, n, 0, 65535, &s.hostPort);
     },
     [](TerminalSettings& s) { s.hostPort = gDefaults.hostPort; }},
    {"file_port", "a port number, 0 to 65535",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseNumber(v, n, 0, 65535, &s.filePort);
     },
     [](TerminalSettings& s) { s.filePort = gDefaults.filePort; }},
    {"own_address", "four dotted numbers 0 to 255, such as 192.168.0.20",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseAddress(v, n, s.ownAddress);
     },
     [](TerminalSettings& s) { memcpy(s.ownAddress, gDefaults.ownAddress, 4); }},
    {"root", "a folder of 1 to 1023 characters without control characters",
     [](const char* v, uint32_t n, TerminalSettings&) {
         return n > 0 && ParseText(v, n, kSettingsPathMax - 1, gRootValue);
     },
     [](TerminalSettings&) { gRootValue[0] = '\0'; }},
    {"os_major_version", "a number, 0 to 2147483647",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseNumber(v, n, 0, INT32_MAX, &s.osMajorVersion);
     },
     [](TerminalSettings& s) { s.osMajorVersion = gDefaults.osMajorVersion; }},
    {"sys_value", "a number, -32768 to 32767",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseNumber(v, n, INT16_MIN, INT16_MAX, &s.sysValue);
     },
     [](TerminalSettings& s) { s.sysValue = gDefaults.sysValue; }},
    {"time_scale", "digits with an optional fraction, 0 to 1000, such as 0.1",
     [](const char* v, uint32_t n, TerminalSettings& s) { return ParseScale(v, n, &s.timeScale); },
     [](TerminalSettings& s) { s.timeScale = gDefaults.timeScale; }},
    {"rf_open_results", "a comma list of 1 to 32 numbers, such as 0 or -1,0",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseList(v, n, false, &s.rfOpenResults);
     },
     [](TerminalSettings& s) { s.rfOpenResults = gDefaults.rfOpenResults; }},
    {"network_open_results", "a comma list of 1 to 32 numbers, such as 0 or -1,0",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseList(v, n, false, &s.networkOpenResults);
     },
     [](TerminalSettings& s) { s.networkOpenResults = gDefaults.networkOpenResults; }},
    {"update_level", "a number, -2147483648 to 2147483647",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseNumber(v, n, INT32_MIN, INT32_MAX, &s.updateLevel);
     },
     [](TerminalSettings& s) { s.updateLevel = gDefaults.updateLevel; }},
    {"update_notify_results", "a comma list of up to 32 numbers, or nothing",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseList(v, n, true, &s.updateNotifyResults);
     },
     [](TerminalSettings& s) { s.updateNotifyResults = gDefaults.updateNotifyResults; }},
    {"update_name", "up to 63 characters without control characters",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseText(v, n, kUpdateNameMax, s.updateName);
     },
     [](TerminalSettings& s) { memcpy(s.updateName, gDefaults.updateName, sizeof(s.updateName)); }},
    {"update_version", "major.minor, each 0 to 255, such as 1.2",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseVersion(v, n, s.updateVersion);
     },
     [](TerminalSettings& s) { memcpy(s.updateVersion, gDefaults.updateVersion, 2); }},
    {"message_box_answer", "a number, or nothing",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         if (n == 0) {
             s.hasMessageBoxAnswer = false;
             return true;
         }
         s.hasMessageBoxAnswer = ParseNumber(v, n, INT32_MIN, INT32_MAX, &s.messageBoxAnswer);
         return s.hasMessageBoxAnswer;
     },
     [](TerminalSettings& s) { s.hasMessageBoxAnswer = false; }},
    {"restart", "exit or return",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         if (SameWord(v, n, "exit")) {
             s.restart = RestartAction::kExit;
             return true;
         }
         if (SameWord(v, n, "return")) {
             s.restart = RestartAction::kReturn;
             return true;
         }
         return false;
     },
     [](TerminalSettings& s) { s.restart = gDefaults.restart; }},
    {"file_max_bytes", "a byte count, 0 to 576460752303423487",
     [](const char* v, uint32_t n, TerminalSettings& s) {
         return ParseNumber(v, n, 0, INT64_MAX / 16, &s.fileMaxBytes);
     },
     [](TerminalSettings& s) { s.fileMaxBytes = gDefaults.fileMaxBytes; }},
};

const KeyRow* FindKey(const char* key, uint32_t n) {
    for (const KeyRow& row : kKeys) {
        if (SameWord(key, n, row.name)) return &row;
    }
    return nullptr;
}

void SetDefaults(TerminalSettings& s) {
    memset(&s, 0, sizeof(s));
    const uint8_t loopback[4] = {127, 0, 0, 1};
    memcpy(s.hostAddress, loopback, 4);
    s.hostPort = 5000;
    s.filePort = 5001;
    memcpy(s.ownAddress, loopback, 4);
    s.root[0] = '.';
    s.osMajorVersion = 7;
    s.sysValue = 0;
    s.timeScale = 1;
    s.rfOpenResults.count = 1;
    s.rfOpenResults.values[0] = 0;
    s.networkOpenResults = s.rfOpenResults;
    s.updateLevel = 0;
    s.updateNotifyResults.count = 0;
    s.updateVersion[0] = 0;
    s.updateVersion[1] = 0;
    s.hasMessageBoxAnswer = false;
    s.restart = RestartAction::kExit;
    s.fileMaxBytes = 67108864;
}

// ------------------------------------------------------------ loading

const char* SafePath(char* out, uint32_t size) {
    return SafeText(out, size, gPath, static_cast<uint32_t>(strlen(gPath)));
}

void ReportLine(uint32_t line, const char* what) {
    if (line <= gQuietThrough) return;
    char path[160];
    TerminalReport("%s:%u: %s", SafePath(path, sizeof(path)), line, what);
}

void ReportKeyLine(uint32_t line, const char* what, const char* key, uint32_t keyLength) {
    if (line <= gQuietThrough) return;
    char path[160];
    char safeKey[68];
    TerminalReport("%s:%u: %s \"%s\"%s", SafePath(path, sizeof(path)), line, what,
                   SafeText(safeKey, sizeof(safeKey), key, keyLength),
                   keyLength >= sizeof(safeKey) ? " (cut)" : "");
}

// Names the rejected value and the form the key expects.
void ReportBadValue(uint32_t line, const KeyRow& row, const char* value, uint32_t valueLength) {
    char path[160];
    char safeValue[68];
    TerminalReport("%s:%u: bad value, default used for \"%s\": \"%s\"%s (expected %s)",
                   SafePath(path, sizeof(path)), line, row.name,
                   SafeText(safeValue, sizeof(safeValue), value, valueLength),
                   valueLength >= sizeof(safeValue) ? " (cut)" : "", row.form);
}

// The last separator of path, or null.
const char* LastSeparator(const char* path) {
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (OsIsSeparator(*p)) last = p;
    }
    return last;
}

// Copies the folder part of the settings path into out ("." when none).
void SettingsFolder(char* out, uint32_t size) {
    const char* slash = LastSeparator(gPath);
    if (slash == nullptr) {
        memcpy(out, ".", 2);
        return;
    }
    uint32_t n = slash == gPath ? 1 : static_cast<uint32_t>(slash - gPath);
    if (n >= size) n = size - 1;
    memcpy(out, gPath, n);
    out[n] = '\0';
}

// Names a root the terminal cannot keep its files and trace log in.
void ReportUnusableRoot(const char* root) {
    int err = 0;
    OsFolderState state = OsCheckFolder(root, &err);
    if (state == OsFolderState::kUsable) return;
    const char* problem =
        state == OsFolderState::kReadOnly ? "cannot be written" : "cannot be used";
    char safe[160];
    char reason[96];
    TerminalReport("root folder %s %s (%s): the terminal's files and trace log cannot be kept",
                   SafeText(safe, sizeof(safe), root, static_cast<uint32_t>(strlen(root))), problem,
                   OsErrorText(err, reason, sizeof(reason)));
}

// Sets s.root from the root key (relative to the settings folder) or from
// the default: the settings folder when the file exists, else ".".
bool ResolveRoot(TerminalSettings& s, bool fileExists) {
    char folder[kSettingsPathMax];
    SettingsFolder(folder, sizeof(folder));
    const char* base = fileExists ? folder : ".";
    char joined[2 * kSettingsPathMax + 2];
    bool ok = true;
    if (OsIsAbsolute(gRootValue)) {
        memcpy(joined, gRootValue, strlen(gRootValue) + 1);
    } else if (gRootValue[0] != '\0') {
        const char* sep = strcmp(folder, "/") == 0 ? "" : "/";  // '/' serves both systems
        snprintf(joined, sizeof(joined), "%s%s%s", folder, sep, gRootValue);
    } else {
        memcpy(joined, base, strlen(base) + 1);
    }
    size_t n = strlen(joined);
    while (n > 1 && OsIsSeparator(joined[n - 1]) && joined[n - 2] != ':') joined[--n] = '\0';
    if (n >= sizeof(s.root)) {
        ok = false;
        n = strlen(base);
        memcpy(joined, base, n + 1);
    }
    memcpy(s.root, joined, n + 1);
    ReportUnusableRoot(s.root);
    return ok;
}

void ParseLine(SettingsLineReader& reader, TerminalSettings& s) {
    SettingsLineParts parts;
    SettingsLineKind kind = SplitSettingsLine(reader.head(), reader.headLength(), &parts);
    uint32_t line = reader.lineNumber();
    if (kind == SettingsLineKind::kBlank || kind == SettingsLineKind::kComment) return;
    if (kind == SettingsLineKind::kNoEquals) {
        ReportLine(line,
                   reader.cut() ? "line too long, ignored" : "malformed line (no '='), ignored");
        return;
    }
    if (parts.keyLength == 0) {
        ReportLine(line, "malformed line (no key before '='), ignored");
        return;
    }
    const KeyRow* row = FindKey(parts.key, parts.keyLength);
    if (row == nullptr) {
        ReportKeyLine(line, "unknown key", parts.key, parts.keyLength);
        return;
    }
    if (reader.cut()) {
        row->reset(s);
        ReportKeyLine(line, "line too long, default used for", parts.key, parts.keyLength);
        return;
    }
    if (!row->parse(parts.value, parts.valueLength, s)) {
        row->reset(s);
        ReportBadValue(line, *row, parts.value, parts.valueLength);
    }
}

// One attempt at reading the file into parsed: 0, or the errno of the open
// or read that failed. Lines up to gQuietThrough were reported by an earlier
// attempt and are not reported again.
int ReadFileOnce(TerminalSettings& parsed) {
    parsed = gDefaults;
    gRootValue[0] = '\0';
    int error = 0;
    OsHandle file = OsOpenRead(gPath, &error);
    if (file == kNoHandle) return error != 0 ? error : OsIoError();
    SettingsLineReader reader(file);
    uint32_t parsedThrough = 0;
    while (reader.Next()) {
        ParseLine(reader, parsed);
        parsedThrough = reader.lineNumber();
        reader.Skip();
    }
    OsClose(file, &error);
    if (!reader.failed()) return 0;
    if (parsedThrough > gQuietThrough) gQuietThrough = parsedThrough;
    return reader.error();
}

// Reads the file, again after an error that may pass.
FileState ReadFile(TerminalSettings& parsed, int* error) {
    gQuietThrough = 0;
    for (uint32_t attempt = 1;; ++attempt) {
        *error = ReadFileOnce(parsed);
        if (*error == 0) return FileState::kRead;
        if (OsErrorKindOf(*error) == OsErrorKind::kMissing) return FileState::kMissing;
        if (!TransientReadError(*error) || attempt == kSettingsReadAttempts)
            return FileState::kUnreadable;
        PauseBeforeReadAttempt(attempt + 1);
    }
}

// Removes the rewrite's temporary files that processes which no longer run
// left beside the settings file.
void RemoveStaleRewrites() {
    char folder[kSettingsPathMax];
    SettingsFolder(folder, sizeof(folder));
    const char* slash = LastSeparator(gPath);
    char prefix[kSettingsPathMax + sizeof(kSettingsTempInfix)];
    snprintf(prefix, sizeof(prefix), "%s%s", slash != nullptr ? slash + 1 : gPath,
             kSettingsTempInfix);
    uint32_t removed = OsRemoveStaleFiles(folder, prefix, "", false);
    if (removed > 0) {
        char safe[160];
        TerminalReport("removed %u temporary file%s of ended processes beside %s", removed,
                       removed == 1 ? "" : "s", SafePath(safe, sizeof(safe)));
    }
}

void Load() {
    gLoaded = true;
    gFileState = FileState::kMissing;
    SetDefaults(gDefaults);
    gSettings = gDefaults;
    gRootValue[0] = '\0';

    const char* env = getenv("HOSTLINK_TERMINAL");
    const char* path = (env != nullptr && env[0] != '\0') ? env : kDefaultPath;
    size_t n = strlen(path);
    if (n >= sizeof(gPath)) {
        gPath[0] = '\0';
        TerminalReport("settings path longer than %u bytes, defaults used", kSettingsPathMax - 1);
        return;
    }
    memcpy(gPath, path, n + 1);
    RemoveStaleRewrites();

    TerminalSettings parsed;
    int error = 0;
    gFileState = ReadFile(parsed, &error);
    if (gFileState == FileState::kMissing) {
        char safe[160];
        char reason[96];
        TerminalReport("cannot read %s (%s), defaults used", SafePath(safe, sizeof(safe)),
                       OsErrorText(error, reason, sizeof(reason)));
        ResolveRoot(gSettings, false);
        return;
    }
    if (gFileState == FileState::kUnreadable) {
        // Nothing of the file is used, and nothing is ever written over it.
        char safe[160];
        char reason[96];
        TerminalReport("cannot read %s (%s), defaults used and the file left as it is",
                       SafePath(safe, sizeof(safe)), OsErrorText(error, reason, sizeof(reason)));
        gRootValue[0] = '\0';
        ResolveRoot(gSettings, true);
        return;
    }
    if (!ResolveRoot(parsed, true)) {
        char safe[160];
        TerminalReport("%s: root longer than %u bytes, default used", SafePath(safe, sizeof(safe)),
                       kSettingsPathMax - 1);
    }
    gSettings = parsed;
}

}  // namespace

const TerminalSettings& Settings() {
    if (!gLoaded) Load();
    return gSettings;
}

const char* SettingsPath() {
    if (!gLoaded) Load();
    return gPath;
}

bool SettingsFileUnreadable() {
    if (!gLoaded) Load();
    return gFileState == FileState::kUnreadable;
}

void ReloadSettingsForTest() {
    Load();
}

void SetStoredHostPorts(uint16_t hostPort, uint16_t filePort) {
    gSettings.hostPort = hostPort;
    gSettings.filePort = filePort;
}

}  // namespace hl
