/*
 * Ties each request kind to its records, layouts, payload builders, file codes and receive buffer
 * in one constant table. Payload classes reach their layouts through EntryOfKind, and
 * CreatePayload finds its builder the same way.
 */
#include "payload/request_kind.h"

#include "hostlink.h"
#include "payload/payload_classes.h"
#include "payload/payload_pool.h"
#include "payload/record_codec.h"
#include "payload/variable_storage.h"

namespace hl {

namespace {

// Takes address and size from the same object, so they cannot disagree; the layout must be matched
// to the record by hand.
template <typename Record>
constexpr KindRecord Of(Record& record, const RecordLayout& layout) {
    return {&record, sizeof(Record), &layout};
}

// Entries must stand in the order of the RequestKind values, because EntryOfKind uses the kind as
// an index. The static_assert checks only their number.
const KindEntry kKinds[] = {
    {{Of(gReqDB, kDbRequestV1), Of(gReqDB2, kDbRequestV2), &BuildPayload<DbRequestPayload>, {}},
     {Of(gResDB, kDbResponseV1),
      Of(gResDB2, kDbResponseV2),
      &BuildPayload<DbResponsePayload>,
      {3, 11}},
     gRecvBufferDB},
    {{Of(gReqFAccess, kFileAccessRequestV1),
      Of(gReqFAccess2, kFileAccessRequestV2),
      &BuildPayload<FileAccessRequestPayload>,
      {}},
     {Of(gResFAccess, kFileAccessResponseV1),
      Of(gResFAccess2, kFileAccessResponseV2),
      &BuildPayload<FileAccessResponsePayload>,
      {}},
     gRecvBufferFAccess},
    {{Of(gReqFTrance, kFileTransferRequestV1),
      Of(gReqFTrance2, kFileTransferRequestV2),
      &BuildPayload<FileTransferRequestPayload>,
      {30}},
     {Of(gResFTrance, kFileTransferResponseV1),
      Of(gResFTrance2, kFileTransferResponseV2),
      &BuildPayload<FileTransferResponsePayload>,
      {31}},
     gRecvBufferFTrance},
    {{Of(gReqUSER, kUserRequestV1),
      Of(gReqUSER2, kUserRequestV2),
      &BuildPayload<UserRequestPayload>,
      {40}},
     {Of(gResUSER, kUserResponseV1),
      Of(gResUSER2, kUserResponseV2),
      &BuildPayload<UserResponsePayload>,
      {40}},
     gRecvBufferUSER},
};
static_assert(sizeof kKinds / sizeof kKinds[0] == kKindNone, "one entry per request kind");

}  // namespace

const KindEntry* EntryOfKind(uint32_t kind) {
    return kind < kKindNone ? &kKinds[kind] : nullptr;
}

// Codes 3 and 11 are listed only on the DB response side, so asking about a request with either
// gives false.
bool MayCarryFile(KindSide side, uint16_t code) {
    const KindEntry* entry = EntryOfCode(code);
    if (entry == nullptr) return false;
    for (uint16_t fileCode : entry->Side(side).fileCodes) {
        if (fileCode == code) return true;
    }
    return false;
}

}  // namespace hl
