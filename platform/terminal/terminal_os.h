// What the emulated terminal needs from the host's system. The terminal's
// logic (settings, file service, update service, prompts, files, sockets'
// bookkeeping) is written once against these calls; platform/posix and
// platform/win32 implement them, and nothing else, over their system.
//
// Errors are the system's own codes (errno, or the Windows error and Winsock
// codes); OsErrorKindOf sorts them for the shared code, OsErrorText words them.
#ifndef HOSTLINK_PLATFORM_TERMINAL_TERMINAL_OS_H
#define HOSTLINK_PLATFORM_TERMINAL_TERMINAL_OS_H

#include <stdint.h>

namespace hl {

// A file, folder or socket of the host system; kNoHandle when there is none.
using OsHandle = intptr_t;
constexpr OsHandle kNoHandle = -1;

// ------------------------------------------------------------- errors

enum class OsErrorKind : uint8_t {
    kOther,
    kMissing,     // no such file or folder
    kExists,      // the name is taken
    kTransient,   // a later attempt may succeed (busy, out of buffers, I/O hiccup)
    kWouldBlock,  // a non-blocking call found nothing to do
    kNotFolder,
};
OsErrorKind OsErrorKindOf(int error);
// The error in words, in buf (size > 0); returns buf.
const char* OsErrorText(int error, char* buf, uint32_t size);
// Error codes the shared code hands on for its own refusals.
int OsIoError();  // an input or output error
int OsNotFolderError();

// ------------------------------------------------------------ console

// Writes all n bytes to the standard error stream, in one piece where it can.
void OsWriteError(const char* data, uint32_t n);
// True when standard input is an interactive console.
bool OsConsoleIsInteractive();
// Reads one byte from standard input; false at its end or on a failure.
bool OsReadConsoleByte(char* c);

// Converts CP932 text (n bytes) to UTF-8 into out (size > 0, terminated);
// a byte that does not convert becomes '?'. Returns the bytes written.
uint32_t OsCp932ToUtf8(const char* text, uint32_t n, char* out, uint32_t size);

// Shows a prompt in a message box when the session has a desktop; false (and
// nothing shown) when there is none. A question is answered yes (true in
// *accepted) or no.
bool OsShowOnDesktop(const char* title, const char* text, bool question, bool* accepted);

// Ends the process with status.
[[noreturn]] void OsExit(int status);

// ----------------------------------------------------------- time

uint64_t OsMonotonicMs();   // milliseconds of a clock that never goes back
void OsSleepMs(double ms);  // at most a day; nothing for ms <= 0
int64_t OsWallSeconds();    // seconds since 1970 of the host's clock

struct OsCalendar {
    int year;   // 1970 and up
    int month;  // 1 to 12
    int day;    // 1 to 31
    int hour;
    int minute;
    int second;
};
// The local time of seconds since 1970; false when the system cannot tell.
bool OsLocalTime(int64_t seconds, OsCalendar* out);
// Seconds since 1970 of a local time; false when it does not exist.
bool OsLocalSeconds(const OsCalendar& local, int64_t* seconds);

// ---------------------------------------------------------- processes

uint32_t OsProcessId();
// True only when no process with that id runs (one of another user runs).
bool OsProcessIsGone(uint32_t pid);

// ------------------------------------------------------- files by path

// Paths: the system's separators, and whether a path is absolute.
bool OsIsSeparator(char c);
bool OsIsAbsolute(const char* path);
// False for a name part the system cannot hold as a plain file name below a
// folder (on Windows: device names, trailing dots and blanks).
bool OsNamePartAcceptable(const char* part, uint32_t n);

OsHandle OsOpenRead(const char* path, int* error);
// Creates the file path that must not exist yet (kExists otherwise), never
// through a link; it takes the permissions of the file like when that is open.
OsHandle OsCreateExclusive(const char* path, OsHandle like, int* error);
// Bytes read (0 at the end), or -1 with *error.
int32_t OsRead(OsHandle file, void* buf, uint32_t size, int* error);
// Writes all n bytes; false with *error on any failure.
bool OsWriteAll(OsHandle file, const void* data, uint32_t n, int* error);
// Makes the written data durable; false with *error.
bool OsFlush(OsHandle file, int* error);
// Closes; false with *error when the system reports a failure (the handle is gone anyway).
bool OsClose(OsHandle file, int* error);
// Replaces to by from atomically and durably; false with *error.
bool OsReplace(const char* from, const char* to, int* error);
bool OsRemove(const char* path);
// Makes a rename in the folder of path durable, where the system needs that.
void OsSyncFolderOf(const char* path);

enum class OsFolderState : uint8_t { kUsable, kUnusable, kReadOnly };
// Whether path is a folder the terminal can keep files in; *error says why not.
OsFolderState OsCheckFolder(const char* path, int* error);

// Removes the temporary files "<prefix><pid>-<n><suffix>" of ended processes
// in folder (and with nested in the folders below it, links never followed).
// Returns how many were removed.
uint32_t OsRemoveStaleFiles(const char* folder, const char* prefix, const char* suffix,
                            bool nested);

// ------------------------------------------- files of the terminal's root

// The terminal's files by their path below the root (root/part/part...).
// mode: read (the file must exist) or write (created when missing, positioned
// at its end). Only plain files open, never through a link.
enum class OsFileMode : uint8_t { kRead, kWrite };
OsHandle OsOpenTerminalFile(const char* root, const char* below, OsFileMode mode, int* error);
// origin 0 start, 1 current, 2 end; the new position in *position.
bool OsSeek(OsHandle file, int64_t offset, int origin, int64_t* position);

// Folders for the file service: a folder handle opened from the root and
// walked part by part, never through a link or junction.
OsHandle OsOpenFolder(const char* path, int* error);
OsHandle OsOpenSubfolder(OsHandle folder, const char* name, bool create, int* error);
void OsCloseFolder(OsHandle folder);
// Opens a file of the folder for reading, with its size; *plain is false
// (and the handle still open) when the name is not a plain file.
OsHandle OsOpenFileIn(OsHandle folder, const char* name, uint64_t* size, bool* plain, int* error);
OsHandle OsCreateExclusiveIn(OsHandle folder, const char* name, int* error);
// Renames from (in fromFolder) to to (in toFolder), replacing it; false with *error.
bool OsRenameIn(OsHandle fromFolder, const char* from, OsHandle toFolder, const char* to,
                int* error);
bool OsRemoveIn(OsHandle folder, const char* name);
void OsSyncFolder(OsHandle folder);
// Starts the disk write of a range of the file; its outcome shows in OsFlush.
void OsStartWriteback(OsHandle file, uint64_t offset, uint64_t n);

// -------------------------------------------------------------- sockets
//
// IPv4 only. Addresses and ports in network byte order. Results of the qx
// socket calls carry Winsock codes (10035 would block and so on).

// Makes the system's sockets usable; false when they are not.
bool OsSocketsReady();

// type 1 stream, 2 datagram. A non-blocking socket, or kNoHandle with *code.
OsHandle OsSocketOpen(int32_t type, int32_t protocol, int32_t* code);
int32_t OsSocketBind(OsHandle s, uint32_t address, uint16_t port);     // 0 or a code
int32_t OsSocketConnect(OsHandle s, uint32_t address, uint16_t port);  // 0, 10035 or a code
// Bytes moved (0 or more), or -1 with *code. Never blocks, never raises a signal.
int32_t OsSocketSend(OsHandle s, const void* buf, int32_t length, int32_t* code);
int32_t OsSocketRecv(OsHandle s, void* buf, int32_t length, bool peek, int32_t* code);
int32_t OsSocketShutdown(OsHandle s, int32_t how);  // 0, 1, 2; 0 or a code
void OsSocketClose(OsHandle s);
// The system's own error of the last failed socket call above, for reports.
int OsSocketSystemError();
// The system error a connection attempt of s ended with; 0 when none.
int OsSocketPendingError(OsHandle s);

// One socket of a select: what is wanted, and what was found ready.
enum : uint8_t { kOsReadable = 1, kOsWritable = 2, kOsError = 4 };
struct OsSelectEntry {
    OsHandle socket;
    uint8_t wanted;
    uint8_t ready;
};
// Waits up to ms (negative: without limit) for one of the entries; a socket
// whose connection attempt ended, made or failed, is writable. With no entries
// it only waits. Returns the entries found ready, or -1 with *code.
int32_t OsSocketSelect(OsSelectEntry* entries, uint32_t n, double ms, int32_t* code);

// The file service's sockets: plain system errors in *error.
OsHandle OsListen(uint32_t address, uint16_t port, const char** step, int* error);
// A connection from the listener, and the peer's IPv4 address (0 when the
// peer is no IPv4 one); kNoHandle with *retry set when another try may work.
OsHandle OsAccept(OsHandle listener, uint32_t* peer, bool* retry, int* error);
// Bytes moved (> 0), 0 when the peer closed (receive), or -1 with *error.
int32_t OsReceive(OsHandle s, void* buf, uint32_t size, int* error);
int32_t OsSend(OsHandle s, const void* buf, uint32_t size, int* error);
// Waits up to ms for the socket to be readable (write false) or writable:
// 1 ready, 0 the time passed, -1 broken.
int OsWaitReady(OsHandle s, bool write, int64_t ms);
// Sends what is queued, then closes (a host that still sends gets a reset).
void OsCloseConnection(OsHandle s);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_TERMINAL_OS_H
