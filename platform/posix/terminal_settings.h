// Settings of the emulated terminal, read from a `key = value` file.
//
// The file is HOSTLINK_TERMINAL, or ./terminal.ini when that is unset. It is
// read once per process, on first use; a missing file means every default.
// Blank lines and lines starting with '#' are comments. Unknown keys and
// malformed lines are reported on stderr with their line number; a malformed
// line leaves its key at the default. Nothing in the file can crash the
// reader: lines are parsed through a fixed buffer and longer ones are cut and
// reported.
#ifndef HOSTLINK_PLATFORM_POSIX_TERMINAL_SETTINGS_H
#define HOSTLINK_PLATFORM_POSIX_TERMINAL_SETTINGS_H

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

// Stores the two ports into the settings file and, when that worked, into
// the loaded settings. The file is replaced atomically: a temporary file in
// its folder is written, fsync'ed and renamed over it; every other line stays
// as it was. On failure the old file is left intact and no temporary file
// remains. Returns true on success.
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

#endif  // HOSTLINK_PLATFORM_POSIX_TERMINAL_SETTINGS_H
