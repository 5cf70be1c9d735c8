// The terminal's sockets. Handles are small numbers into a fixed table (so a
// wrong number can never reach another socket or file of the process); every
// socket is non-blocking from its open on, and failures leave a Winsock code
// for qxSocketGetLastError. The system calls are the OS layer's.
#include <string.h>

#include "platform/byte_io.h"
#include "platform/qx.h"
#include "platform/terminal/file_service.h"
#include "platform/terminal/socket_codes.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_report.h"
#include "platform/terminal/terminal_settings.h"
#include "platform/terminal/terminal_state.h"

namespace hl {
namespace {

constexpr int32_t kSockets = 32;
constexpr int32_t kSocketError = -1;  // result of a failed call

OsHandle gSockets[kSockets];
bool gTableReady = false;
int32_t gLastError = 0;

// What a socket's connection attempt came to. The library ends an exchange's
// socket with a shutdown before it closes it; a socket that was only closed
// was one failed attempt of several.
struct Attempt {
    bool connecting = false;  // connect was called on it
    bool made = false;        // the connection came up
    bool shutDown = false;
    int reason = 0;  // the system's error of its failure; 0: no answer (yet)
};
Attempt gAttempts[kSockets];

// The failed attempts to one host since a connection was last made, for the
// one line that says why an exchange could not connect.
struct AttemptRun {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;     // network byte order
    uint32_t attempts = 0;
};
AttemptRun gRun;

void NoteAttempt(int32_t s, uint32_t address, uint16_t port) {
    gAttempts[s] = Attempt{};
    gAttempts[s].connecting = true;
    if (gRun.attempts == 0 || gRun.address != address || gRun.port != port)
        gRun = AttemptRun{address, port, 0};
    gRun.attempts += 1;
}

// A failed call on s; the codes of an attempt still under way are no reason.
void NoteAttemptFailure(int32_t s, int32_t code) {
    Attempt& a = gAttempts[s];
    if (a.connecting && !a.made && code != kErrWouldBlock && code != kErrInterrupted)
        a.reason = OsSocketSystemError();
}

void NoteConnectionMade(int32_t s) {
    Attempt& a = gAttempts[s];
    if (!a.connecting || a.made) return;
    a.made = true;
    gRun.attempts = 0;
}

// A closed socket whose attempt never came up: at the exchange's end, the
// one line with the host, the last reason and the number of attempts.
void NoteClose(int32_t s, OsHandle socket) {
    Attempt& a = gAttempts[s];
    if (a.connecting && !a.made) {
        if (a.reason == 0) a.reason = OsSocketPendingError(socket);
        if (a.shutDown && gRun.attempts > 0) {
            uint8_t g[4];
            memcpy(g, &gRun.address, 4);
            uint8_t p[2];
            memcpy(p, &gRun.port, 2);
            char text[96] = "no answer";
            const char* reason = a.reason != 0 ? OsErrorText(a.reason, text, sizeof text) : text;
            TerminalReport("connection to %u.%u.%u.%u:%u failed after %u attempt%s: %s", g[0], g[1],
                           g[2], g[3], static_cast<unsigned>((p[0] << 8) | p[1]), gRun.attempts,
                           gRun.attempts == 1 ? "" : "s", reason);
            gRun.attempts = 0;
        }
    }
    a = Attempt{};
}

int32_t Fail(int32_t code) {
    gLastError = code;
    return kSocketError;
}

void ReadyTable() {
    if (gTableReady) return;
    for (OsHandle& s : gSockets) s = kNoHandle;
    gTableReady = true;
}

OsHandle SocketOf(int32_t s) {
    ReadyTable();
    return s >= 0 && s < kSockets ? gSockets[s] : kNoHandle;
}

// Reads the 16-byte address record: family (little-endian 16 bits), then
// port and address in network byte order.
bool ReadAddress(const uint8_t* record, int32_t length, uint32_t* address, uint16_t* port,
                 int32_t* error) {
    if (record == nullptr || length < static_cast<int32_t>(QX_SOCKADDR_SIZE)) {
        *error = kErrFault;
        return false;
    }
    if (LoadU16(record) != 2) {
        *error = kErrFamily;
        return false;
    }
    memcpy(port, record + 2, 2);
    memcpy(address, record + 4, 4);
    return true;
}

// Checks a set from a caller: a count of at most 64 and only open handles.
bool CheckSet(const QxFdSet* set, int32_t* error) {
    if (set == nullptr) return true;
    if (set->count > QX_FD_SETSIZE) {
        *error = kErrInvalid;
        return false;
    }
    for (uint32_t i = 0; i < set->count; ++i) {
        if (SocketOf(set->sockets[i]) == kNoHandle) {
            *error = kErrNotSocket;
            return false;
        }
    }
    return true;
}

// Adds the set's sockets to the select list with the given want.
void AddToSelect(const QxFdSet* set, uint8_t want, OsSelectEntry* entries, int32_t* handles,
                 uint32_t* n) {
    if (set == nullptr) return;
    for (uint32_t i = 0; i < set->count; ++i) {
        int32_t s = set->sockets[i];
        uint32_t k = 0;
        while (k < *n && handles[k] != s) ++k;
        if (k == *n) {
            entries[k].socket = gSockets[s];
            entries[k].wanted = 0;
            entries[k].ready = 0;
            handles[k] = s;
            ++*n;
        }
        entries[k].wanted = static_cast<uint8_t>(entries[k].wanted | want);
    }
}

// Keeps the sockets of the set that were found ready for want; returns how
// many stayed.
uint32_t KeepReady(QxFdSet* set, uint8_t want, const OsSelectEntry* entries, const int32_t* handles,
                   uint32_t n) {
    if (set == nullptr) return 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set->count; ++i) {
        int32_t s = set->sockets[i];
        for (uint32_t k = 0; k < n; ++k) {
            if (handles[k] == s && (entries[k].ready & want) != 0) {
                set->sockets[kept++] = s;
                break;
            }
        }
    }
    set->count = kept;
    return kept;
}

}  // namespace

void ResetSocketsForTest() {
    ReadyTable();
    for (OsHandle& s : gSockets) {
        if (s != kNoHandle) OsSocketClose(s);
        s = kNoHandle;
    }
    for (Attempt& a : gAttempts) a = Attempt{};
    gRun = AttemptRun{};
    gLastError = 0;
}

}  // namespace hl

extern "C" {

// Family 2 (IPv4) only; type 1 stream or 2 datagram; protocol 0 or the
// type's own. Returns a handle of 0 or more, or -1.
int32_t qxSocketOpen(int32_t family, int32_t type, int32_t protocol) {
    hl::LeaveFileService();
    if (family != 2) return hl::Fail(hl::kErrFamily);
    if (type != 1 && type != 2) return hl::Fail(hl::kErrSocketType);
    if (!hl::OsSocketsReady()) return hl::Fail(hl::kErrNotInitialised);
    hl::ReadyTable();
    int32_t s = 0;
    while (s < hl::kSockets && hl::gSockets[s] != hl::kNoHandle) ++s;
    if (s == hl::kSockets) return hl::Fail(hl::kErrTooMany);
    int32_t code = 0;
    hl::OsHandle socket = hl::OsSocketOpen(type, protocol, &code);
    if (socket == hl::kNoHandle) return hl::Fail(code);
    hl::gSockets[s] = socket;
    hl::gAttempts[s] = hl::Attempt{};
    return s;
}

int32_t qxSocketBind(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length) {
    hl::LeaveFileService();
    hl::OsHandle socket = hl::SocketOf(s);
    if (socket == hl::kNoHandle) return hl::Fail(hl::kErrNotSocket);
    uint32_t ip = 0;
    uint16_t port = 0;
    int32_t error = 0;
    if (!hl::ReadAddress(address, length, &ip, &port, &error)) return hl::Fail(error);
    int32_t code = hl::OsSocketBind(socket, ip, port);
    return code == 0 ? 0 : hl::Fail(code);
}

// Returns at once: 0 when the connection is already made, otherwise -1 with
// 10035 while it is being made (its outcome shows in qxSocketSelect).
int32_t qxSocketConnect(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length) {
    hl::LeaveFileService();
    hl::OsHandle socket = hl::SocketOf(s);
    if (socket == hl::kNoHandle) return hl::Fail(hl::kErrNotSocket);
    uint32_t ip = 0;
    uint16_t port = 0;
    int32_t error = 0;
    if (!hl::ReadAddress(address, length, &ip, &port, &error)) return hl::Fail(error);
    hl::NoteHostAddress(ip);  // the file service takes transfers from it
    hl::NoteAttempt(s, ip, port);
    int32_t code = hl::OsSocketConnect(socket, ip, port);
    if (code != 0) {
        hl::NoteAttemptFailure(s, code);
        return hl::Fail(code);
    }
    hl::NoteConnectionMade(s);
    return 0;
}

// Never blocks and never raises a signal. Returns the bytes taken, or -1.
int32_t qxSocketSend(int32_t s, const void* buf, int32_t length, int32_t flags) {
    hl::LeaveFileService();
    hl::OsHandle socket = hl::SocketOf(s);
    if (socket == hl::kNoHandle) return hl::Fail(hl::kErrNotSocket);
    if (length < 0 || flags != 0) return hl::Fail(hl::kErrInvalid);
    if (buf == nullptr && length > 0) return hl::Fail(hl::kErrFault);
    int32_t code = 0;
    int32_t n = hl::OsSocketSend(socket, length > 0 ? buf : "", length, &code);
    if (n < 0) {
        hl::NoteAttemptFailure(s, code);
        return hl::Fail(code);
    }
    hl::NoteConnectionMade(s);
    return n;
}

// Flags 0, or 2 to look at the bytes without taking them. Returns the bytes
// read, 0 when the peer has closed, or -1 (10035 when nothing is waiting).
int32_t qxSocketRecv(int32_t s, void* buf, int32_t length, int32_t flags) {
    hl::LeaveFileService();
    hl::OsHandle socket = hl::SocketOf(s);
    if (socket == hl::kNoHandle) return hl::Fail(hl::kErrNotSocket);
    if (length < 0 || (flags != 0 && flags != 2)) return hl::Fail(hl::kErrInvalid);
    if (buf == nullptr && length > 0) return hl::Fail(hl::kErrFault);
    char none;
    int32_t code = 0;
    int32_t n = hl::OsSocketRecv(socket, length > 0 ? buf : &none, length, flags == 2, &code);
    return n < 0 ? hl::Fail(code) : n;
}

// Waits until a socket of a set is ready or the time-out (times time_scale)
// passes; a null time-out waits without limit. Leaves only the ready sockets
// in the sets. A socket whose connection attempt ended (made or failed) is
// writable; a failed one is also in the error set. Returns the number of
// ready entries, 0 after the time-out, or -1 (a handle that is not open, -1
// included, or a count over 64). Empty sets only wait.
int32_t qxSocketSelect(int32_t, QxFdSet* readSet, QxFdSet* writeSet, QxFdSet* errorSet,
                       const QxTimeVal* timeout) {
    hl::LeaveFileService();
    hl::ReadyTable();
    int32_t error = 0;
    if (!hl::CheckSet(readSet, &error) || !hl::CheckSet(writeSet, &error) ||
        !hl::CheckSet(errorSet, &error)) {
        return hl::Fail(error);
    }
    hl::OsSelectEntry entries[3 * QX_FD_SETSIZE];
    int32_t handles[3 * QX_FD_SETSIZE];
    uint32_t n = 0;
    hl::AddToSelect(readSet, hl::kOsReadable, entries, handles, &n);
    hl::AddToSelect(writeSet, hl::kOsWritable, entries, handles, &n);
    hl::AddToSelect(errorSet, hl::kOsError, entries, handles, &n);

    double ms = -1;
    if (timeout != nullptr) {
        ms = (static_cast<double>(timeout->seconds) * 1000.0 +
              static_cast<double>(timeout->microseconds) / 1000.0) *
             hl::Settings().timeScale;
    }
    int32_t code = 0;
    if (hl::OsSocketSelect(entries, n, ms, &code) < 0) return hl::Fail(code);
    uint32_t ready = hl::KeepReady(readSet, hl::kOsReadable, entries, handles, n);
    ready += hl::KeepReady(writeSet, hl::kOsWritable, entries, handles, n);
    ready += hl::KeepReady(errorSet, hl::kOsError, entries, handles, n);
    return static_cast<int32_t>(ready);
}

void qxSocketFdZero(QxFdSet* set) {
    if (set != nullptr) set->count = 0;
}

// Adds s once; a full set stays as it is.
void qxSocketFdSet(int32_t s, QxFdSet* set) {
    if (set == nullptr || set->count >= QX_FD_SETSIZE) return;
    for (uint32_t i = 0; i < set->count; ++i) {
        if (set->sockets[i] == s) return;
    }
    set->sockets[set->count++] = s;
}

int32_t qxSocketFdIsSet(int32_t s, const QxFdSet* set) {
    if (set == nullptr) return 0;
    uint32_t count = set->count < QX_FD_SETSIZE ? set->count : QX_FD_SETSIZE;
    for (uint32_t i = 0; i < count; ++i) {
        if (set->sockets[i] == s) return 1;
    }
    return 0;
}

// How: 0 receiving side, 1 sending side, 2 both.
int32_t qxSocketShutdown(int32_t s, int32_t how) {
    hl::LeaveFileService();
    hl::OsHandle socket = hl::SocketOf(s);
    if (socket == hl::kNoHandle) return hl::Fail(hl::kErrNotSocket);
    if (how < 0 || how > 2) return hl::Fail(hl::kErrInvalid);
    hl::gAttempts[s].shutDown = true;
    int32_t code = hl::OsSocketShutdown(socket, how);
    return code == 0 ? 0 : hl::Fail(code);
}

int32_t qxSocketClose(int32_t s) {
    hl::LeaveFileService();
    hl::OsHandle socket = hl::SocketOf(s);
    if (socket == hl::kNoHandle) return hl::Fail(hl::kErrNotSocket);
    hl::NoteClose(s, socket);
    hl::gSockets[s] = hl::kNoHandle;
    hl::OsSocketClose(socket);  // the handle is free whatever the close says
    return 0;
}

int32_t qxSocketGetLastError(void) {
    return hl::gLastError;
}

// Four dotted decimal groups of 0 to 255; the result's bytes in memory are
// the groups in order. 0xFFFFFFFF for anything else.
uint32_t qxSocketInetAddr(const char* text) {
    if (text == nullptr) return 0xFFFFFFFFu;
    uint8_t groups[4];
    const char* p = text;
    for (int g = 0; g < 4; ++g) {
        if (g > 0 && *p++ != '.') return 0xFFFFFFFFu;
        uint32_t value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 3) {
            value = value * 10 + static_cast<uint32_t>(*p++ - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return 0xFFFFFFFFu;
        groups[g] = static_cast<uint8_t>(value);
    }
    if (*p != '\0') return 0xFFFFFFFFu;
    uint32_t address;
    memcpy(&address, groups, 4);
    return address;
}

// The port's bytes in memory, most significant first.
uint16_t qxSocketHtons(uint16_t port) {
    uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    uint16_t out;
    memcpy(&out, bytes, 2);
    return out;
}

}  // extern "C"
