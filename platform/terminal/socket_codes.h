// Error codes of the terminal's sockets, as qxSocketGetLastError reports
// them: the Winsock numbers. On Windows they are the system's own codes; the
// posix layer maps errno onto them, and errors without a row read as kErrOther.
#ifndef HOSTLINK_PLATFORM_TERMINAL_SOCKET_CODES_H
#define HOSTLINK_PLATFORM_TERMINAL_SOCKET_CODES_H

#include <stdint.h>

namespace hl {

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
    kErrNotInitialised = 10093,   // the system's sockets could not be started
    kErrOther = 10099,            // any other error
};

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_SOCKET_CODES_H
