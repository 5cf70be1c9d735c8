#include "payload/payload_classes.h"

namespace hl {

int32_t DbRequestPayload::DecodeV1(void*) { return 0; }
int32_t DbRequestPayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t DbRequestPayload::EncodeV1(const void*) { return 0; }
int32_t DbRequestPayload::EncodeV2(const void*) { return 0; }

int32_t DbResponsePayload::DecodeV1(void*) { return 0; }
int32_t DbResponsePayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t DbResponsePayload::EncodeV1(const void*) { return 0; }
int32_t DbResponsePayload::EncodeV2(const void*) { return 0; }

int32_t FileAccessRequestPayload::DecodeV1(void*) { return 0; }
int32_t FileAccessRequestPayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t FileAccessRequestPayload::EncodeV1(const void*) { return 0; }
int32_t FileAccessRequestPayload::EncodeV2(const void*) { return 0; }

int32_t FileAccessResponsePayload::DecodeV1(void*) { return 0; }
int32_t FileAccessResponsePayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t FileAccessResponsePayload::EncodeV1(const void*) { return 0; }
int32_t FileAccessResponsePayload::EncodeV2(const void*) { return 0; }

int32_t FileTransferRequestPayload::DecodeV1(void*) { return 0; }
int32_t FileTransferRequestPayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t FileTransferRequestPayload::EncodeV1(const void*) { return 0; }
int32_t FileTransferRequestPayload::EncodeV2(const void*) { return 0; }

int32_t FileTransferResponsePayload::DecodeV1(void*) { return 0; }
int32_t FileTransferResponsePayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t FileTransferResponsePayload::EncodeV1(const void*) { return 0; }
int32_t FileTransferResponsePayload::EncodeV2(const void*) { return 0; }

int32_t UserRequestPayload::DecodeV1(void*) { return 0; }
int32_t UserRequestPayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t UserRequestPayload::EncodeV1(const void*) { return 0; }
int32_t UserRequestPayload::EncodeV2(const void*) { return 0; }

int32_t UserResponsePayload::DecodeV1(void*) { return 0; }
int32_t UserResponsePayload::DecodeV2(void*, uint32_t) { return 0; }
int32_t UserResponsePayload::EncodeV1(const void*) { return 0; }
int32_t UserResponsePayload::EncodeV2(const void*) { return 0; }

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
