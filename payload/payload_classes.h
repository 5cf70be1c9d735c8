// The eight payload classes: one per message type (Request, Response) and
// request kind. Each serves both record versions of its kind.
#ifndef HOSTLINK_PAYLOAD_PAYLOAD_CLASSES_H
#define HOSTLINK_PAYLOAD_PAYLOAD_CLASSES_H

#include "payload/payload.h"

namespace hl {

class DbRequestPayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
};

class DbResponsePayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
};

class FileAccessRequestPayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
};

class FileAccessResponsePayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
};

class FileTransferRequestPayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
};

class FileTransferResponsePayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
};

class UserRequestPayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
};

class UserResponsePayload : public Payload {
public:
    [[nodiscard]] int32_t DecodeV1(void* record) override;
    [[nodiscard]] int32_t DecodeV2(void* record, uint32_t capacity) override;
    [[nodiscard]] int32_t EncodeV1(const void* record) override;
    [[nodiscard]] int32_t EncodeV2(const void* record) override;
    // The same section, with the port taken as 16 bits.
    [[nodiscard]] int32_t SetFileInfo(uint32_t port, const char* directory, const char* fileName,
                        const char* extra) override;
    // Replaces only the port of the present section; the texts stay.
    [[nodiscard]] int32_t SetFileInfoRecord(const FileInfo& info) override;
};

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_PAYLOAD_CLASSES_H
