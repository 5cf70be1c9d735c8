// Sockets on Windows: Winsock 2, non-blocking from their open on, waited for
// in select. Winsock's codes are the terminal's own. Two of Winsock's ways are
// evened out: a failed connect shows only in the exception set, so a socket
// waited for as writable is also watched there and reported writable, its
// error kept for its next call; and select refuses three empty sets, so a
// wait on nothing sleeps.
// Winsock 2 before windows.h, which would bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

#include "platform/qx.h"
#include "platform/terminal/socket_codes.h"
#include "platform/terminal/terminal_os.h"
#include "platform/win32/system_calls.h"

namespace hl {
namespace {

SOCKET Sock(OsHandle h) {
    return static_cast<SOCKET>(h);
}

// Errors of failed connects, kept for the socket's next send or receive.
constexpr uint32_t kPendingMax = 32;
struct PendingError {
    OsHandle socket;
    int32_t code;
};
PendingError gPending[kPendingMax];
uint32_t gPendingCount = 0;

void KeepError(OsHandle s, int32_t code) {
    for (uint32_t i = 0; i < gPendingCount; ++i) {
        if (gPending[i].socket == s) {
            gPending[i].code = code;
            return;
        }
    }
    if (gPendingCount < kPendingMax) gPending[gPendingCount++] = PendingError{s, code};
}

// The kept error of s, forgotten once taken; 0 when there is none.
int32_t TakeError(OsHandle s) {
    for (uint32_t i = 0; i < gPendingCount; ++i) {
        if (gPending[i].socket == s) {
            int32_t code = gPending[i].code;
            gPending[i] = gPending[--gPendingCount];
            return code;
        }
    }
    return 0;
}

int gSystemError = 0;

int32_t LastCode() {
    int32_t code = WSAGetLastError();
    gSystemError = code;
    return code != 0 ? code : kErrOther;
}

sockaddr_in Address(uint32_t address, uint16_t port) {
    sockaddr_in out = {};
    out.sin_family = AF_INET;
    out.sin_port = port;
    out.sin_addr.s_addr = address;
    return out;
}

bool MakeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

timeval TimeoutOf(double ms) {
    timeval t;
    double whole = ms / 1000.0;
    t.tv_sec = static_cast<long>(whole);
    double micro = (ms - static_cast<double>(t.tv_sec) * 1000.0) * 1000.0;
    t.tv_usec = static_cast<long>(micro);
    if (t.tv_usec < micro) ++t.tv_usec;  // never less than asked
    if (t.tv_usec >= 1000000) {
        ++t.tv_sec;
        t.tv_usec -= 1000000;
    }
    return t;
}

}  // namespace

bool OsSocketsReady() {
    static bool ready = false;
    if (!ready) {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    return ready;
}

OsHandle OsSocketOpen(int32_t type, int32_t protocol, int32_t* code) {
    SOCKET s = socket(AF_INET, type == 1 ? SOCK_STREAM : SOCK_DGRAM, protocol);
    if (s == INVALID_SOCKET) {
        *code = LastCode();
        return kNoHandle;
    }
    if (!MakeNonBlocking(s)) {
        *code = LastCode();
        closesocket(s);
        return kNoHandle;
    }
    OsHandle h = static_cast<OsHandle>(s);
    TakeError(h);  // a handle the system used before starts clean
    return h;
}

int32_t OsSocketBind(OsHandle s, uint32_t address, uint16_t port) {
    sockaddr_in addr = Address(address, port);
    if (bind(Sock(s), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return LastCode();
    return 0;
}

int32_t OsSocketConnect(OsHandle s, uint32_t address, uint16_t port) {
    sockaddr_in addr = Address(address, port);
    TakeError(s);
    if (SystemCalls().connect(Sock(s), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return LastCode();
    return 0;
}

int32_t OsSocketSend(OsHandle s, const void* buf, int32_t length, int32_t* code) {
    if (int32_t kept = TakeError(s)) {
        *code = kept;
        gSystemError = kept;
        return -1;
    }
    int n = SystemCalls().send(Sock(s), static_cast<const char*>(buf), length, 0);
    if (n == SOCKET_ERROR) {
        *code = LastCode();
        return -1;
    }
    return n;
}

int32_t OsSocketRecv(OsHandle s, void* buf, int32_t length, bool peek, int32_t* code) {
    if (int32_t kept = TakeError(s)) {
        *code = kept;
        return -1;
    }
    int n = SystemCalls().recv(Sock(s), static_cast<char*>(buf), length, peek ? MSG_PEEK : 0);
    if (n == SOCKET_ERROR) {
        *code = LastCode();
        return -1;
    }
    return n;
}

int32_t OsSocketShutdown(OsHandle s, int32_t how) {
    int side = how == 0 ? SD_RECEIVE : how == 1 ? SD_SEND : SD_BOTH;
    if (shutdown(Sock(s), side) != 0) return LastCode();
    return 0;
}

void OsSocketClose(OsHandle s) {
    TakeError(s);
    closesocket(Sock(s));
}

int OsSocketSystemError() {
    return gSystemError;
}

int OsSocketPendingError(OsHandle s) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return 0;
    return error;
}

int32_t OsSocketSelect(OsSelectEntry* entries, uint32_t n, double ms, int32_t* code) {
    if (n == 0) {
        // Winsock refuses a select over nothing; the wait itself is what is asked.
        if (ms < 0) {
            Sleep(INFINITE);
        } else {
            OsSleepMs(ms);
        }
        return 0;
    }
    if (n > FD_SETSIZE) {
        *code = kErrInvalid;
        return -1;
    }
    fd_set readSet;
    fd_set writeSet;
    fd_set errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    for (uint32_t i = 0; i < n; ++i) {
        SOCKET s = Sock(entries[i].socket);
        if (entries[i].wanted & kOsReadable) FD_SET(s, &readSet);
        if (entries[i].wanted & kOsWritable) FD_SET(s, &writeSet);
        if (entries[i].wanted & (kOsWritable | kOsError)) FD_SET(s, &errorSet);
    }
    timeval timeout = TimeoutOf(ms < 0 ? 0 : ms);
    int r = SystemCalls().select(0, &readSet, &writeSet, &errorSet, ms < 0 ? nullptr : &timeout);
    if (r == SOCKET_ERROR) {
        *code = LastCode();
        return -1;
    }
    int32_t ready = 0;
    for (uint32_t i = 0; i < n; ++i) {
        OsSelectEntry& e = entries[i];
        SOCKET s = Sock(e.socket);
        uint8_t found = 0;
        if (FD_ISSET(s, &readSet)) found |= kOsReadable;
        if (FD_ISSET(s, &writeSet)) found |= kOsWritable;
        if (FD_ISSET(s, &errorSet)) {
            found |= kOsError;
            if (e.wanted & kOsWritable) {
                // A failed connect: writable, as the library expects, and its
                // error waits for the next call.
                int error = 0;
                int size = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) ==
                        0 &&
                    error != 0) {
                    KeepError(e.socket, error);
                }
                found |= kOsWritable;
            }
        }
        e.ready = static_cast<uint8_t>(found & e.wanted);
        if (e.ready != 0) ++ready;
    }
    return ready;
}

OsHandle OsListen(uint32_t address, uint16_t port, const char** step, int* error) {
    *step = "open a socket";
    if (!OsSocketsReady()) {
        *error = WSANOTINITIALISED;
        return kNoHandle;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET || !MakeNonBlocking(s)) {
        *error = LastCode();
        if (s != INVALID_SOCKET) closesocket(s);
        return kNoHandle;
    }
    // No other process may take the port while the terminal listens on it.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr = Address(address, port);
    *step = "bind";
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        *error = LastCode();
        closesocket(s);
        return kNoHandle;
    }
    *step = "listen";
    if (listen(s, 4) != 0) {
        *error = LastCode();
        closesocket(s);
        return kNoHandle;
    }
    return static_cast<OsHandle>(s);
}

OsHandle OsAccept(OsHandle listener, uint32_t* peer, bool* retry, int* error) {
    sockaddr_in from = {};
    int fromSize = sizeof from;
    SOCKET s = accept(Sock(listener), reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (s == INVALID_SOCKET) {
        *error = LastCode();
        *retry = *error == WSAEWOULDBLOCK || *error == WSAECONNRESET || *error == WSAEINTR;
        return kNoHandle;
    }
    if (!MakeNonBlocking(s)) {
        *error = LastCode();
        *retry = true;
        closesocket(s);
        return kNoHandle;
    }
    *peer = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
    return static_cast<OsHandle>(s);
}

int32_t OsReceive(OsHandle s, void* buf, uint32_t size, int* error) {
    int n = SystemCalls().recv(Sock(s), static_cast<char*>(buf), static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) {
        *error = LastCode();
        return -1;
    }
    return n;
}

int32_t OsSend(OsHandle s, const void* buf, uint32_t size, int* error) {
    int n = SystemCalls().send(Sock(s), static_cast<const char*>(buf), static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) {
        *error = LastCode();
        return -1;
    }
    if (n == 0) *error = ERROR_IO_DEVICE;
    return n;
}

int OsWaitReady(OsHandle s, bool write, int64_t ms) {
    fd_set set;
    fd_set errorSet;
    FD_ZERO(&set);
    FD_ZERO(&errorSet);
    FD_SET(Sock(s), &set);
    FD_SET(Sock(s), &errorSet);
    timeval timeout = TimeoutOf(static_cast<double>(ms < 0 ? 0 : ms));
    int r = SystemCalls().select(0, write ? nullptr : &set, write ? &set : nullptr, &errorSet,
                                 &timeout);
    if (r == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

void OsCloseConnection(OsHandle s) {
    shutdown(Sock(s), SD_SEND);
    closesocket(Sock(s));
}

}  // namespace hl
