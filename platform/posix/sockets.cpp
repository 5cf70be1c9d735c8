// Sockets on a POSIX host: BSD sockets, non-blocking from their open on,
// waited for in poll; errno becomes the terminal's Winsock-style codes.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/qx.h"
#include "platform/terminal/socket_codes.h"
#include "platform/terminal/terminal_os.h"

namespace hl {
namespace {

int Fd(OsHandle h) {
    return static_cast<int>(h);
}

int gSystemError = 0;  // errno of the last failed call of the qx sockets

// Records the raw errno before translating it, so OsSocketSystemError can still tell apart the
// codes that fall together here, such as EACCES and EPERM, or everything that ends in kErrOther. A
// later success does not clear it. OsListen, OsAccept, OsReceive and OsSend bypass this function
// and hand out errno itself.
int32_t MapErrno(int e) {
    gSystemError = e;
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
        // EAGAIN and EWOULDBLOCK have the same value on Linux, and a repeated case label does not
        // compile, hence the condition around the second one.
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

// Both values must already be in network byte order, since nothing is swapped here: on a
// little-endian host port 80 has to arrive as 0x5000.
sockaddr_in Address(uint32_t address, uint16_t port) {
    sockaddr_in out;
    memset(&out, 0, sizeof(out));
    out.sin_family = AF_INET;
    out.sin_port = port;
    out.sin_addr.s_addr = address;
    return out;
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
    // A negative ms never reads the clock, as there is no remaining time to work out.
    if (ms >= 0) clock_gettime(CLOCK_MONOTONIC, &start);
    double left = ms;
    for (;;) {
        int wait = -1;
        if (ms >= 0) {
            const double turn = left < kLongestPollMs ? left : kLongestPollMs;
            wait = static_cast<int>(turn);
            // The cast drops the fraction, so 0.2 ms gives 0 and is raised to 1; 5.0 stays 5.
            if (wait < turn) ++wait;
        }
        int r = poll(fds, n, wait);
        if (r > 0 || (r < 0 && errno != EINTR)) return r;
        if (ms < 0) continue;                           // interrupted: wait on
        // A timeout ends the wait only if this turn covered all that was left. With 90000000 ms
        // the first turn lasts 86400000, and a second one follows for the remaining 3600000 or so.
        if (r == 0 && left < kLongestPollMs) return r;  // the time is up
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Measured from the start of the whole wait rather than from the last turn, so many
        // interruptions do not add up to a drift.
        double spent = static_cast<double>(now.tv_sec - start.tv_sec) * 1000.0 +
                       static_cast<double>(now.tv_nsec - start.tv_nsec) / 1000000.0;
        left = ms - spent;
        // A negative timeout would make poll wait without limit; 0 gives one last look at the
        // descriptors.
        if (left < 0) left = 0;
    }
}

}  // namespace

bool OsSocketsReady() {
    return true;
}

OsHandle OsSocketOpen(int32_t type, int32_t protocol, int32_t* code) {
    // Type 1 is a stream; every other value opens a datagram socket.
    int kind = type == 1 ? SOCK_STREAM : SOCK_DGRAM;
    int fd = socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        *code = MapErrno(errno);
        return kNoHandle;
    }
    return fd;
}

int32_t OsSocketBind(OsHandle s, uint32_t address, uint16_t port) {
    sockaddr_in addr = Address(address, port);
    if (bind(Fd(s), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return MapErrno(errno);
    return 0;
}

int32_t OsSocketConnect(OsHandle s, uint32_t address, uint16_t port) {
    sockaddr_in addr = Address(address, port);
    // On a non-blocking stream socket a connect under way reports EINPROGRESS, which comes back as
    // kErrWouldBlock. Its outcome shows later: the socket turns writable, and OsSocketPendingError
    // tells whether it failed.
    if (connect(Fd(s), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return MapErrno(errno);
    return 0;
}

int32_t OsSocketSend(OsHandle s, const void* buf, int32_t length, int32_t* code) {
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, sending on a broken stream raises SIGPIPE, which ends the process
        // by default; with it the call fails with EPIPE, mapped to kErrShutdown. Fewer bytes than
        // length may be taken, so callers must use the returned count.
        n = send(Fd(s), buf, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *code = MapErrno(errno);
        return -1;
    }
    return static_cast<int32_t>(n);
}

int32_t OsSocketRecv(OsHandle s, void* buf, int32_t length, bool peek, int32_t* code) {
    ssize_t n;
    do {
        // A peek leaves the bytes queued for the next call. On a stream, 0 for a non-zero length
        // means the peer has finished sending.
        n = recv(Fd(s), buf, static_cast<size_t>(length), (peek ? MSG_PEEK : 0) | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *code = MapErrno(errno);
        return -1;
    }
    return static_cast<int32_t>(n);
}

int32_t OsSocketShutdown(OsHandle s, int32_t how) {
    int side = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (shutdown(Fd(s), side) != 0) return MapErrno(errno);
    return 0;
}

void OsSocketClose(OsHandle s) {
    close(Fd(s));  // never repeated: the descriptor is gone whatever close says
}

int OsSocketSystemError() {
    return gSystemError;
}

// Returns a raw errno, not a mapped code. Reading SO_ERROR also clears it, so a second call does
// not see the same error again.
int OsSocketPendingError(OsHandle s) {
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return 0;
    return pending;
}

int32_t OsSocketSelect(OsSelectEntry* entries, uint32_t n, double ms, int32_t* code) {
    pollfd fds[3 * QX_FD_SETSIZE];
    // Checked before the loop fills the fixed array. This refusal does not pass through MapErrno,
    // so the recorded system error stays as it was.
    if (n > 3 * QX_FD_SETSIZE) {
        *code = kErrInvalid;
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        short events = 0;
        if (entries[i].wanted & kOsReadable) events |= POLLIN | POLLRDHUP;
        if (entries[i].wanted & kOsWritable) events |= POLLOUT;
        if (entries[i].wanted & kOsError) events |= POLLPRI;
        fds[i] = pollfd{Fd(entries[i].socket), events, 0};
    }
    int r = PollFor(fds, n, ms);
    if (r < 0) {
        *code = MapErrno(errno);
        return -1;
    }
    int32_t ready = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const short got = fds[i].revents;
        uint8_t found = 0;
        // poll reports POLLHUP and POLLERR even when not asked for. They count as readable and
        // writable so that the caller goes on to a recv or send, which then shows the end or the
        // error.
        if (got & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) found |= kOsReadable;
        if (got & (POLLOUT | POLLHUP | POLLERR)) found |= kOsWritable;
        if (got & (POLLPRI | POLLERR)) found |= kOsError;
        // Only what was asked for is kept: after POLLERR on an entry that wants just kOsWritable,
        // all three bits are found and one remains. An entry counts once in the result however
        // many bits it has.
        entries[i].ready = static_cast<uint8_t>(found & entries[i].wanted);
        if (entries[i].ready != 0) ++ready;
    }
    return ready;
}

// On failure *step names the call that failed and *error holds its errno. errno is saved before
// close, which could overwrite it.
OsHandle OsListen(uint32_t address, uint16_t port, const char** step, int* error) {
    *step = "open a socket";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return kNoHandle;
    }
    int on = 1;
    // Lets a restarted listener bind while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = Address(address, port);
    *step = "bind";
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        *error = errno;
        close(fd);
        return kNoHandle;
    }
    *step = "listen";
    if (listen(fd, 4) != 0) {
        *error = errno;
        close(fd);
        return kNoHandle;
    }
    return fd;
}

OsHandle OsAccept(OsHandle listener, uint32_t* peer, bool* retry, int* error) {
    sockaddr_in from;
    socklen_t fromSize = sizeof from;
    memset(&from, 0, sizeof from);
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    int conn = accept4(Fd(listener), reinterpret_cast<sockaddr*>(&from), &fromSize,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    // With *retry set the listener is still usable: no connection was waiting, one was dropped
    // before it was accepted, or a signal came.
    if (conn < 0) {
        *error = errno;
        *retry = errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR;
        return kNoHandle;
    }
    *peer = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
    return conn;
}

int32_t OsReceive(OsHandle s, void* buf, uint32_t size, int* error) {
    for (;;) {
        ssize_t n = recv(Fd(s), buf, size, 0);
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno == EINTR) continue;
        *error = errno;
        return -1;
    }
}

int32_t OsSend(OsHandle s, const void* buf, uint32_t size, int* error) {
    for (;;) {
        ssize_t n = send(Fd(s), buf, size, MSG_NOSIGNAL);
        if (n > 0) return static_cast<int32_t>(n);
        if (n < 0 && errno == EINTR) continue;
        *error = n == 0 ? EIO : errno;
        // A send that returns 0 has not failed and sets no errno, so EIO stands in for it.
        return n == 0 ? 0 : -1;
    }
}

int OsWaitReady(OsHandle s, bool write, int64_t ms) {
    // Keeps the cast to int in range: 3000000000 would typically turn negative and wait without
    // limit. An interruption returns 0 like a timeout, possibly early, so a caller needing the
    // full time must track it.
    if (ms > 0x7FFFFFFF) ms = 0x7FFFFFFF;
    pollfd p = {Fd(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    int r = poll(&p, 1, static_cast<int>(ms));
    if (r > 0) return 1;
    if (r == 0 || errno == EINTR) return 0;
    return -1;
}

void OsCloseConnection(OsHandle s) {
    // Ends the outgoing stream for the peer even if another descriptor still refers to this
    // socket.
    shutdown(Fd(s), SHUT_WR);
    close(Fd(s));
}

}  // namespace hl
