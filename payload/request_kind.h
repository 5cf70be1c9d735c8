// Request codes and the kind of record they select.
#ifndef HOSTLINK_PAYLOAD_REQUEST_KIND_H
#define HOSTLINK_PAYLOAD_REQUEST_KIND_H

#include <stdint.h>

namespace hl {

// The kind selects the request and response records and the payload codec.
enum RequestKind : uint32_t {
    kKindDb = 0,            // codes 1 to 11
    kKindFileAccess = 1,    // codes 20 and 21
    kKindFileTransfer = 2,  // codes 30 and 31
    kKindUser = 3,          // code 40
    kKindNone = 4,          // any other code: no request or payload can be built
};

constexpr RequestKind KindOf(uint16_t code) {
    if (code >= 1 && code <= 11) return kKindDb;
    if (code == 20 || code == 21) return kKindFileAccess;
    if (code == 30 || code == 31) return kKindFileTransfer;
    if (code == 40) return kKindUser;
    return kKindNone;
}

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_REQUEST_KIND_H
