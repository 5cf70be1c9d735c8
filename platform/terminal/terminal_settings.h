// Settings of the emulated terminal, read from a `key = value` file.
//
// The file is HOSTLINK_TERMINAL, or ./terminal.ini when that is unset. It is
// read once per process, on first use; a missing file means every default
// (and one line on stderr saying so). A file that exists but cannot be read is
// tried again when the error may pass (kSettingsReadAttempts in all); when it
// still cannot be read, every default is used and the file is never written
// by this process.
// Blank lines and lines starting with '#' are comments. Unknown keys and
// malformed lines are reported on stderr with their line number; a malformed
// line leaves its key at the default. Nothing in the file can crash the
// reader: lines are parsed through a fixed buffer and longer ones are cut and
// reported.
//
// Accepted values: addresses as four dotted groups of 0 to 255; ports 0 to
// 65535; sys_value a signed 16-bit number; os_major_version 0 to 2^31 - 1;
// time_scale digits with an optional fraction, 0 to 1000; result lists up to
// kResultListMax comma-separated 32-bit numbers (update_notify_results and
// message_box_answer may be empty, meaning unset); update_name up to 63
// characters without control characters; update_version "major.minor", each
// 0 to 255; restart "exit" or "return"; file_max_bytes a byte count; root a
// folder, taken relative to the settings file's folder unless absolute.
//
// Lines written to stderr ("terminal: " first):
//   <path>:<line>: unknown key "<key>"
//   <path>:<line>: malformed line (no '='), ignored
//   <path>:<line>: malformed line (no key before '='), ignored
//   <path>:<line>: bad value, default used for "<key>": "<value>" (expected <form>)
//   <path>:<line>: line too long, default used for "<key>"
//   <path>:<line>: line too long, ignored
//   cannot read <path> (<reason>), defaults used   (a missing file)
//   cannot read <path> (<reason>), defaults used and the file left as it is
//   removed <n> temporary file(s) of ended processes beside <path>
//   root folder <root> cannot be used (<reason>): ...   (missing, or not a folder)
//   root folder <root> cannot be written (<reason>): ...
//   <path>: root longer than 1023 bytes, default used
//   settings path longer than 1023 bytes, defaults used
// Key, value and path texts are shown with every byte that is not printable ASCII
// replaced by '?'; paths are cut to 159 characters, keys and values to 67 (then marked
// " (cut)").
#ifndef HOSTLINK_PLATFORM_TERMINAL_TERMINAL_SETTINGS_H
#define HOSTLINK_PLATFORM_TERMINAL_TERMINAL_SETTINGS_H

#include <stdint.h>

namespace hl {

constexpr uint32_t kSettingsPathMax = 1024;  // settings file path and root folder
constexpr uint32_t kResultListMax = 32;      // entries of a comma result list
constexpr uint32_t kUpdateNameMax = 63;      // characters of update_name

// A comma list of results that successive calls return, the last repeating.
struct ResultList {
    int32_t values[kResultListMax];
    uint32_t count;  // 0: empty
};

enum class RestartAction : uint8_t { kExit, kReturn };

struct TerminalSettings {
    uint8_t hostAddress[4];  // first dotted group first
    uint16_t hostPort;
    uint16_t filePort;
    uint8_t ownAddress[4];
    char root[kSettingsPathMax];  // folder of the terminal's files, no trailing '/'
    int32_t osMajorVersion;
    int16_t sysValue;
    double timeScale;  // factor on every wait of the layer
    ResultList rfOpenResults;
    ResultList networkOpenResults;
    int32_t updateLevel;
    ResultList updateNotifyResults;  // empty: use updateLevel
    char updateName[kUpdateNameMax + 1];
    uint8_t updateVersion[2];  // major, minor
    bool hasMessageBoxAnswer;
    int32_t messageBoxAnswer;
    RestartAction restart;
    uint64_t fileMaxBytes;
};

// The settings, loaded on the first call.
const TerminalSettings& Settings();

// Path of the settings file in use (empty when the path was unusable).
const char* SettingsPath();

// True when the settings file exists but could not be read.
bool SettingsFileUnreadable();

// Temporary files of the rewrite are "<settings path>.tmp-<pid>-<n>".
constexpr char kSettingsTempInfix[] = ".tmp-";

// Stores the two ports into the settings file and, when that worked, into
// the loaded settings. The file is read again as it is now: a port line is
// replaced only when the port differs from the loaded one, a missing key is
// appended, and every other line stays as it was. The file is replaced
// atomically: a temporary file in its folder is written, fsync'ed and renamed
// over it. Nothing is written when the file could not be read, now or when
// the settings were loaded. On failure the old file is left intact, no
// temporary file remains and one line on stderr says why. Returns true on
// success.
bool StoreHostPorts(uint16_t hostPort, uint16_t filePort);

// Sets the two ports of the loaded settings only (the rewrite calls it once
// the file holds them).
void SetStoredHostPorts(uint16_t hostPort, uint16_t filePort);

// ------------------------------------------------------------ tests only

// Reads the settings file again (from HOSTLINK_TERMINAL as it is now).
void ReloadSettingsForTest();

// Makes the next settings rewrites fail at one step.
enum class SettingsWriteFault : uint8_t { kNone, kCreate, kWrite, kFsync, kRename };
void SetSettingsWriteFaultForTest(SettingsWriteFault fault);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_TERMINAL_SETTINGS_H
