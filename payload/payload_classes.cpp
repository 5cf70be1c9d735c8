// Each class codes its kind's records through their descriptions.
#include "payload/payload_classes.h"

#include "payload/record_codec.h"

namespace hl {

int32_t DbRequestPayload::DecodeV1(void* record) { return DecodeRecord(kDbRequestV1, record); }
int32_t DbRequestPayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kDbRequestV2, record, capacity);
}
int32_t DbRequestPayload::EncodeV1(const void* record) { return EncodeRecord(kDbRequestV1, record); }
int32_t DbRequestPayload::EncodeV2(const void* record) { return EncodeRecord(kDbRequestV2, record); }

int32_t DbResponsePayload::DecodeV1(void* record) { return DecodeRecord(kDbResponseV1, record); }
int32_t DbResponsePayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kDbResponseV2, record, capacity);
}
int32_t DbResponsePayload::EncodeV1(const void* record) { return EncodeRecord(kDbResponseV1, record); }
int32_t DbResponsePayload::EncodeV2(const void* record) { return EncodeRecord(kDbResponseV2, record); }

int32_t FileAccessRequestPayload::DecodeV1(void* record) { return DecodeRecord(kFileAccessRequestV1, record); }
int32_t FileAccessRequestPayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kFileAccessRequestV2, record, capacity);
}
int32_t FileAccessRequestPayload::EncodeV1(const void* record) { return EncodeRecord(kFileAccessRequestV1, record); }
int32_t FileAccessRequestPayload::EncodeV2(const void* record) { return EncodeRecord(kFileAccessRequestV2, record); }

int32_t FileAccessResponsePayload::DecodeV1(void* record) { return DecodeRecord(kFileAccessResponseV1, record); }
int32_t FileAccessResponsePayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kFileAccessResponseV2, record, capacity);
}
int32_t FileAccessResponsePayload::EncodeV1(const void* record) { return EncodeRecord(kFileAccessResponseV1, record); }
int32_t FileAccessResponsePayload::EncodeV2(const void* record) { return EncodeRecord(kFileAccessResponseV2, record); }

int32_t FileTransferRequestPayload::DecodeV1(void* record) { return DecodeRecord(kFileTransferRequestV1, record); }
int32_t FileTransferRequestPayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kFileTransferRequestV2, record, capacity);
}
int32_t FileTransferRequestPayload::EncodeV1(const void* record) { return EncodeRecord(kFileTransferRequestV1, record); }
int32_t FileTransferRequestPayload::EncodeV2(const void* record) { return EncodeRecord(kFileTransferRequestV2, record); }

int32_t FileTransferResponsePayload::DecodeV1(void* record) { return DecodeRecord(kFileTransferResponseV1, record); }
int32_t FileTransferResponsePayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kFileTransferResponseV2, record, capacity);
}
int32_t FileTransferResponsePayload::EncodeV1(const void* record) { return EncodeRecord(kFileTransferResponseV1, record); }
int32_t FileTransferResponsePayload::EncodeV2(const void* record) { return EncodeRecord(kFileTransferResponseV2, record); }

int32_t UserRequestPayload::DecodeV1(void* record) { return DecodeRecord(kUserRequestV1, record); }
int32_t UserRequestPayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kUserRequestV2, record, capacity);
}
int32_t UserRequestPayload::EncodeV1(const void* record) { return EncodeRecord(kUserRequestV1, record); }
int32_t UserRequestPayload::EncodeV2(const void* record) { return EncodeRecord(kUserRequestV2, record); }

int32_t UserResponsePayload::DecodeV1(void* record) { return DecodeRecord(kUserResponseV1, record); }
int32_t UserResponsePayload::DecodeV2(void* record, uint32_t capacity) {
    return DecodeRecordV2(kUserResponseV2, record, capacity);
}
int32_t UserResponsePayload::EncodeV1(const void* record) { return EncodeRecord(kUserResponseV1, record); }
int32_t UserResponsePayload::EncodeV2(const void* record) { return EncodeRecord(kUserResponseV2, record); }
int32_t UserResponsePayload::SetFileInfo(uint32_t port, const char* directory,
                                         const char* fileName, const char* extra) {
    return Payload::SetFileInfo(static_cast<uint16_t>(port), directory, fileName, extra);
}

int32_t UserResponsePayload::SetFileInfoRecord(const FileInfo& info) {
    FileInfo present;
    if (ReadFileInfo(&present) == 0) return 0;
    present.port = info.port;
    return SetFileInfoTexts(present.port, present.directory,
                            BoundedTextLength(present.directory, kFileInfoTextWidth),
                            present.fileName,
                            BoundedTextLength(present.fileName, kFileInfoTextWidth), present.extra,
                            BoundedTextLength(present.extra, kFileInfoExtraWidth));
}

}  // namespace hl
