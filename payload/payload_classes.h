// The eight payload classes: one per message type (Request, Response) and
// request kind, each serving both record versions of its kind through the
// layouts the kind table gives it.
#ifndef HOSTLINK_PAYLOAD_PAYLOAD_CLASSES_H
#define HOSTLINK_PAYLOAD_PAYLOAD_CLASSES_H

#include "payload/payload.h"
#include "payload/request_kind.h"

namespace hl {

template <RequestKind Kind, KindSide Side>
class KindPayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override {
        return DecodeRecord(*Records().v1.layout, record);
    }
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override {
        return DecodeRecordV2(*Records().v2.layout, record, capacity);
    }
    [[nodiscard]] int32_t EncodeV1(const void* record) override {
        return EncodeRecord(*Records().v1.layout, record);
    }
    [[nodiscard]] int32_t EncodeV2(const void* record) override {
        return EncodeRecord(*Records().v2.layout, record);
    }

private:
    static const KindSideEntry& Records() { return EntryOfKind(Kind)->Side(Side); }
};

using DbRequestPayload = KindPayload<kKindDb, KindSide::kRequest>;
using DbResponsePayload = KindPayload<kKindDb, KindSide::kResponse>;
using FileAccessRequestPayload = KindPayload<kKindFileAccess, KindSide::kRequest>;
using FileAccessResponsePayload = KindPayload<kKindFileAccess, KindSide::kResponse>;
using FileTransferRequestPayload = KindPayload<kKindFileTransfer, KindSide::kRequest>;
using FileTransferResponsePayload = KindPayload<kKindFileTransfer, KindSide::kResponse>;
using UserRequestPayload = KindPayload<kKindUser, KindSide::kRequest>;

// The user response names its file in its own way.
class UserResponsePayload final : public KindPayload<kKindUser, KindSide::kResponse> {
public:
    // The same section, with the port taken as 16 bits.
    [[nodiscard]] int32_t SetFileInfo(uint32_t port, const char* directory, const char* fileName,
                                      const char* extra) override;
    // Replaces only the port of the present section; the texts stay.
    [[nodiscard]] int32_t SetFileInfoRecord(const FileInfo& info) override;
};

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_PAYLOAD_CLASSES_H
