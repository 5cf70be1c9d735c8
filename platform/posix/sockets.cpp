// The terminal's sockets over BSD sockets. Handles are small numbers into a
// fixed table (so a wrong number can never reach another descriptor of the
// process); every socket is non-blocking from its open on, and failures leave
// a terminal-style error code for qxSocketGetLastError.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/byte_io.h"
#include "platform/posix/file_service.h"
#include "platform/posix/terminal_report.h"
#include "platform/posix/terminal_settings.h"
#include "platform/posix/terminal_state.h"
#include "platform/qx.h"

namespace hl {
namespace {

constexpr int32_t kSockets = 32;
constexpr int32_t kSocketError = -1;  // result of a failed call

// Error codes as the terminal reports them. EWOULDBLOCK, EAGAIN and
// EINPROGRESS all read as "would block"; errors without a row below read as
// kErrOther.
enum : int32_t {
    kErrInterrupted = 10004,      // EINTR
    kErrAccess = 10013,           // EACCES, EPERM
    kErrFault = 10014,            // EFAULT, a null buffer or a short address record
    kErrInvalid = 10022,          // EINVAL, a bad argument (length, flags, set count)
    kErrTooMany = 10024,          // EMFILE, ENFILE, a full handle table
    kErrWouldBlock = 10035,       // EWOULDBLOCK, EAGAIN, EINPROGRESS
    kErrAlready = 10037,          // EALREADY
    kErrNotSocket = 10038,        // ENOTSOCK, EBADF, an unknown handle (also -1)
    kErrMessageSize = 10040,      // EMSGSIZE
    kErrProtocolType = 10041,     // EPROTOTYPE
    kErrNoProtocol = 10043,       // EPROTONOSUPPORT
    kErrSocketType = 10044,       // ESOCKTNOSUPPORT, a type other than stream or datagram
    kErrNotSupported = 10045,     // EOPNOTSUPP
    kErrFamily = 10047,           // EAFNOSUPPORT, a family other than 2
    kErrAddressInUse = 10048,     // EADDRINUSE
    kErrAddressNotAvail = 10049,  // EADDRNOTAVAIL
    kErrNetworkDown = 10050,      // ENETDOWN
    kErrNetworkUnreach = 10051,   // ENETUNREACH
    kErrAborted = 10053,          // ECONNABORTED
    kErrReset = 10054,            // ECONNRESET
    kErrNoBuffers = 10055,        // ENOBUFS, ENOMEM
    kErrIsConnected = 10056,      // EISCONN
    kErrNotConnected = 10057,     // ENOTCONN
    kErrShutdown = 10058,         // EPIPE: sending after a shutdown or a closed peer
    kErrTimedOut = 10060,         // ETIMEDOUT
    kErrRefused = 10061,          // ECONNREFUSED
    kErrHostUnreach = 10065,      // EHOSTUNREACH
    kErrOther = 10099,            // any other error
};

int gSockets[kSockets];
bool gTableReady = false;
int32_t gLastError = 0;

// What a socket's connection attempt came to. The library ends an exchange's
// socket with a shutdown before it closes it; a socket that was only closed
// was one failed attempt of several.
struct Attempt {
    bool connecting = false;  // connect was called on it
    bool made = false;        // the connection came up
    bool shutDown = false;
    int reason = 0;  // errno of its failure; 0: no answer (yet)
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

void NoteAttempt(int32_t s, const sockaddr_in& to) {
    gAttempts[s] = Attempt{};
    gAttempts[s].connecting = true;
    if (gRun.attempts == 0 || gRun.address != to.sin_addr.s_addr || gRun.port != to.sin_port)
        gRun = AttemptRun{to.sin_addr.s_addr, to.sin_port, 0};
    gRun.attempts += 1;
}

void NoteAttemptFailure(int32_t s, int err) {
    Attempt& a = gAttempts[s];
    if (a.connecting && !a.made && err != EINPROGRESS && err != EAGAIN && err != EINTR)
        a.reason = err;
}

void NoteConnectionMade(int32_t s) {
    Attempt& a = gAttempts[s];
    if (!a.connecting || a.made) return;
    a.made = true;
    gRun.attempts = 0;
}

// A closed socket whose attempt never came up: at the exchange's end, the
// one line with the host, the last reason and the number of attempts.
void NoteClose(int32_t s, int fd) {
    Attempt& a = gAttempts[s];
    if (a.connecting && !a.made) {
        int pending = 0;
        socklen_t size = sizeof pending;
        if (a.reason == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0)
            a.reason = pending;
        if (a.shutDown && gRun.attempts > 0) {
            in_addr host;
            host.s_addr = gRun.address;
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &host, address, sizeof address);
            char text[64] = "no answer";
            const char* reason = a.reason != 0 ? strerror_r(a.reason, text, sizeof text) : text;
            TerminalReport("connection to %s:%u failed after %u attempt%s: %s", address,
                           static_cast<unsigned>(ntohs(gRun.port)), gRun.attempts,
                           gRun.attempts == 1 ? "" : "s", reason);
            gRun.attempts = 0;
        }
    }
    a = Attempt{};
}

int32_t MapErrno(int e) {
    switch (e) {
        case EINTR:
            return kErrInterrupted;
        case EACCES:
        case EPERM:
            return kErrAccess;
        case EFAULT:
            return kErrFault;
        case EINVAL:
            return kErrInvalid;
        case EMFILE:
        case ENFILE:
            return kErrTooMany;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
            return kErrWouldBlock;
        case EALREADY:
            return kErrAlready;
        case ENOTSOCK:
        case EBADF:
            return kErrNotSocket;
        case EMSGSIZE:
            return kErrMessageSize;
        case EPROTOTYPE:
            return kErrProtocolType;
        case EPROTONOSUPPORT:
            return kErrNoProtocol;
        case ESOCKTNOSUPPORT:
            return kErrSocketType;
        case EOPNOTSUPP:
            return kErrNotSupported;
        case EAFNOSUPPORT:
            return kErrFamily;
        case EADDRINUSE:
            return kErrAddressInUse;
        case EADDRNOTAVAIL:
            return kErrAddressNotAvail;
        case ENETDOWN:
            return kErrNetworkDown;
        case ENETUNREACH:
            return kErrNetworkUnreach;
        case ECONNABORTED:
            return kErrAborted;
        case ECONNRESET:
            return kErrReset;
        case ENOBUFS:
        case ENOMEM:
            return kErrNoBuffers;
        case EISCONN:
            return kErrIsConnected;
        case ENOTCONN:
            return kErrNotConnected;
        case EPIPE:
            return kErrShutdown;
        case ETIMEDOUT:
            return kErrTimedOut;
        case ECONNREFUSED:
            return kErrRefused;
        case EHOSTUNREACH:
            return kErrHostUnreach;
        default:
            return kErrOther;
    }
}

int32_t Fail(int32_t code) {
    gLastError = code;
    return kSocketError;
}

int32_t FailErrno() {
    return Fail(MapErrno(errno));
}

void ReadyTable() {
    if (gTableReady) return;
    for (int& fd : gSockets) fd = -1;
    gTableReady = true;
}

int FdOf(int32_t s) {
    ReadyTable();
    return s >= 0 && s < kSockets ? gSockets[s] : -1;
}

// Reads the 16-byte address record: family (little-endian 16 bits), then
// port and address in network byte order.
bool ReadAddress(const uint8_t* record, int32_t length, sockaddr_in* out, int32_t* error) {
    if (record == nullptr || length < static_cast<int32_t>(QX_SOCKADDR_SIZE)) {
        *error = kErrFault;
        return false;
    }
    if (LoadU16(record) != 2) {
        *error = kErrFamily;
        return false;
    }
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    memcpy(&out->sin_port, record + 2, 2);
    memcpy(&out->sin_addr.s_addr, record + 4, 4);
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
        if (FdOf(set->sockets[i]) < 0) {
            *error = kErrNotSocket;
            return false;
        }
    }
    return true;
}

// Adds the set's sockets to the poll list with the given events.
void AddToPoll(const QxFdSet* set, short events, pollfd* fds, int32_t* handles, uint32_t* n) {
    if (set == nullptr) return;
    for (uint32_t i = 0; i < set->count; ++i) {
        int32_t s = set->sockets[i];
        uint32_t k = 0;
        while (k < *n && handles[k] != s) ++k;
        if (k == *n) {
            fds[k].fd = gSockets[s];
            fds[k].events = 0;
            fds[k].revents = 0;
            handles[k] = s;
            ++*n;
        }
        fds[k].events = static_cast<short>(fds[k].events | events);
    }
}

// Keeps the sockets of the set whose poll result has one of the events;
// returns how many stayed.
uint32_t KeepReady(QxFdSet* set, short events, const pollfd* fds, const int32_t* handles,
                   uint32_t n) {
    if (set == nullptr) return 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set->count; ++i) {
        int32_t s = set->sockets[i];
        for (uint32_t k = 0; k < n; ++k) {
            if (handles[k] == s && (fds[k].revents & events) != 0) {
                set->sockets[kept++] = s;
                break;
            }
        }
    }
    set->count = kept;
    return kept;
}

// The longest wait poll takes in one call; a longer one goes in turns.
constexpr double kLongestPollMs = 86400000.0;  // a day

// Waits in poll for up to ms milliseconds (negative: no limit), again after
// an interruption with the time that is left. poll counts whole milliseconds,
// so a part of one waits a whole one: never less than asked. (ppoll would
// take the fraction, but it also works out and writes back the time left on
// every call, which the exchange pays for in each select.)
int PollFor(pollfd* fds, uint32_t n, double ms) {
    // The clock is read only to wait again for what is left.
    struct timespec start = {};
    if (ms >= 0) clock_gettime(CLOCK_MONOTONIC, &start);
    double left = ms;
    for (;;) {
        int wait = -1;
        if (ms >= 0) {
            const double turn = left < kLongestPollMs ? left : kLongestPollMs;
            wait = static_cast<int>(turn);
            if (wait < turn) ++wait;
        }
        int r = poll(fds, n, wait);
        if (r > 0 || (r < 0 && errno != EINTR)) return r;
        if (ms < 0) continue;                           // interrupted: wait on
        if (r == 0 && left < kLongestPollMs) return r;  // the time is up
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double spent = static_cast<double>(now.tv_sec - start.tv_sec) * 1000.0 +
                       static_cast<double>(now.tv_nsec - start.tv_nsec) / 1000000.0;
        left = ms - spent;
        if (left < 0) left = 0;
    }
}

}  // namespace

void ResetSocketsForTest() {
    ReadyTable();
    for (int& fd : gSockets) {
        if (fd >= 0) close(fd);
        fd = -1;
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
    int kind;
    if (type == 1) {
        kind = SOCK_STREAM;
    } else if (type == 2) {
        kind = SOCK_DGRAM;
    } else {
        return hl::Fail(hl::kErrSocketType);
    }
    hl::ReadyTable();
    int32_t s = 0;
    while (s < hl::kSockets && hl::gSockets[s] >= 0) ++s;
    if (s == hl::kSockets) return hl::Fail(hl::kErrTooMany);
    int fd = socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) return hl::FailErrno();
    hl::gSockets[s] = fd;
    hl::gAttempts[s] = hl::Attempt{};
    return s;
}

int32_t qxSocketBind(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length) {
    hl::LeaveFileService();
    int fd = hl::FdOf(s);
    if (fd < 0) return hl::Fail(hl::kErrNotSocket);
    sockaddr_in addr;
    int32_t error;
    if (!hl::ReadAddress(address, length, &addr, &error)) return hl::Fail(error);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return hl::FailErrno();
    return 0;
}

// Returns at once: 0 when the connection is already made, otherwise -1 with
// 10035 while it is being made (its outcome shows in qxSocketSelect).
int32_t qxSocketConnect(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length) {
    hl::LeaveFileService();
    int fd = hl::FdOf(s);
    if (fd < 0) return hl::Fail(hl::kErrNotSocket);
    sockaddr_in addr;
    int32_t error;
    if (!hl::ReadAddress(address, length, &addr, &error)) return hl::Fail(error);
    hl::NoteHostAddress(addr.sin_addr.s_addr);  // the file service takes transfers from it
    hl::NoteAttempt(s, addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        hl::NoteAttemptFailure(s, errno);
        return hl::FailErrno();
    }
    hl::NoteConnectionMade(s);
    return 0;
}

// Never blocks and never raises SIGPIPE. Returns the bytes taken, or -1.
int32_t qxSocketSend(int32_t s, const void* buf, int32_t length, int32_t flags) {
    hl::LeaveFileService();
    int fd = hl::FdOf(s);
    if (fd < 0) return hl::Fail(hl::kErrNotSocket);
    if (length < 0 || flags != 0) return hl::Fail(hl::kErrInvalid);
    if (buf == nullptr && length > 0) return hl::Fail(hl::kErrFault);
    ssize_t n;
    do {
        n = send(fd, length > 0 ? buf : "", static_cast<size_t>(length),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        hl::NoteAttemptFailure(s, errno);
        return hl::FailErrno();
    }
    hl::NoteConnectionMade(s);
    return static_cast<int32_t>(n);
}

// Flags 0, or 2 to look at the bytes without taking them. Returns the bytes
// read, 0 when the peer has closed, or -1 (10035 when nothing is waiting).
int32_t qxSocketRecv(int32_t s, void* buf, int32_t length, int32_t flags) {
    hl::LeaveFileService();
    int fd = hl::FdOf(s);
    if (fd < 0) return hl::Fail(hl::kErrNotSocket);
    if (length < 0 || (flags != 0 && flags != 2)) return hl::Fail(hl::kErrInvalid);
    if (buf == nullptr && length > 0) return hl::Fail(hl::kErrFault);
    char none;
    ssize_t n;
    do {
        n = recv(fd, length > 0 ? buf : &none, static_cast<size_t>(length),
                 (flags == 2 ? MSG_PEEK : 0) | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return hl::FailErrno();
    return static_cast<int32_t>(n);
}

// Waits until a socket of a set is ready or the time-out (times time_scale)
// passes; a null time-out waits without limit. Leaves only the ready sockets
// in the sets. A socket whose connection attempt ended (made or failed) is
// writable; a failed one is also in the error set. Returns the number of
// ready entries, 0 after the time-out, or -1 (a handle that is not open, -1
// included, or a count over 64).
int32_t qxSocketSelect(int32_t, QxFdSet* readSet, QxFdSet* writeSet, QxFdSet* errorSet,
                       const QxTimeVal* timeout) {
    hl::LeaveFileService();
    hl::ReadyTable();
    int32_t error = 0;
    if (!hl::CheckSet(readSet, &error) || !hl::CheckSet(writeSet, &error) ||
        !hl::CheckSet(errorSet, &error)) {
        return hl::Fail(error);
    }
    pollfd fds[3 * QX_FD_SETSIZE];
    int32_t handles[3 * QX_FD_SETSIZE];
    uint32_t n = 0;
    const short readEvents = POLLIN | POLLHUP | POLLERR | POLLRDHUP;
    const short writeEvents = POLLOUT | POLLHUP | POLLERR;
    const short errorEvents = POLLPRI | POLLERR;
    hl::AddToPoll(readSet, POLLIN | POLLRDHUP, fds, handles, &n);
    hl::AddToPoll(writeSet, POLLOUT, fds, handles, &n);
    hl::AddToPoll(errorSet, POLLPRI, fds, handles, &n);

    double ms = -1;
    if (timeout != nullptr) {
        ms = (static_cast<double>(timeout->seconds) * 1000.0 +
              static_cast<double>(timeout->microseconds) / 1000.0) *
             hl::Settings().timeScale;
    }
    int r = hl::PollFor(fds, n, ms);
    if (r < 0) return hl::FailErrno();
    uint32_t ready = hl::KeepReady(readSet, readEvents, fds, handles, n);
    ready += hl::KeepReady(writeSet, writeEvents, fds, handles, n);
    ready += hl::KeepReady(errorSet, errorEvents, fds, handles, n);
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
    int fd = hl::FdOf(s);
    if (fd < 0) return hl::Fail(hl::kErrNotSocket);
    int side = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : how == 2 ? SHUT_RDWR : -1;
    if (side < 0) return hl::Fail(hl::kErrInvalid);
    hl::gAttempts[s].shutDown = true;
    if (shutdown(fd, side) != 0) return hl::FailErrno();
    return 0;
}

int32_t qxSocketClose(int32_t s) {
    hl::LeaveFileService();
    int fd = hl::FdOf(s);
    if (fd < 0) return hl::Fail(hl::kErrNotSocket);
    hl::NoteClose(s, fd);
    hl::gSockets[s] = -1;
    close(fd);  // the handle is free whatever close says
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

uint16_t qxSocketHtons(uint16_t port) {
    return htons(port);
}

}  // extern "C"
