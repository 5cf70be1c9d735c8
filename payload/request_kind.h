// Request codes, the kind of record they select, and one table that says
// everything a kind decides: its records and their sizes in both versions,
// their layouts, its payload classes, the codes whose messages may carry a
// file, and the receive buffer of its version-2 responses.
#ifndef HOSTLINK_PAYLOAD_REQUEST_KIND_H
#define HOSTLINK_PAYLOAD_REQUEST_KIND_H

#include <stdint.h>

namespace hl {

class Payload;
struct RecordLayout;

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

// The two directions of a kind: the terminal's request, the host's response.
enum class KindSide : uint32_t { kRequest = 0, kResponse = 1 };

// One exported record: where it lives, its size, and its field layout.
struct KindRecord {
    void* record;
    uint32_t size;
    const RecordLayout* layout;
};

// Most codes of one side whose messages may name a file.
constexpr uint32_t kMaxFileCodes = 2;

struct KindSideEntry {
    KindRecord v1;
    KindRecord v2;
    // A new, empty payload of this side's class, from the payload pool.
    Payload* (*createPayload)();
    uint16_t fileCodes[kMaxFileCodes];  // 0 ends the list early
};

struct KindEntry {
    KindSideEntry request;
    KindSideEntry response;
    // Version-2 responses decode here; their fixed record is then copied
    // into the exported one.
    uint8_t* receiveBuffer;

    const KindSideEntry& Side(KindSide side) const {
        return side == KindSide::kRequest ? request : response;
    }
};

// The entry of a kind; null for kKindNone and anything beyond.
const KindEntry* EntryOfKind(uint32_t kind);
// The entry of code's kind; null for a code of no kind.
inline const KindEntry* EntryOfCode(uint16_t code) {
    return EntryOfKind(KindOf(code));
}

// Whether a message of that side and code may carry a file.
bool MayCarryFile(KindSide side, uint16_t code);

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_REQUEST_KIND_H
