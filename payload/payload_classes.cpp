// The user response's own file-info operations.
#include "payload/payload_classes.h"

namespace hl {

int32_t UserResponsePayload::SetFileInfo(uint32_t port, const char* directory, const char* fileName,
                                         const char* extra) {
    return Payload::SetFileInfo(static_cast<uint16_t>(port), directory, fileName, extra);
}

// Takes only the port from info; the texts come from the section already held, and without a
// readable one the call fails. They are copied out first because SetFileInfoTexts rebuilds that
// section.
int32_t UserResponsePayload::SetFileInfoRecord(const FileInfo& info) {
    FileInfo present;
    if (ReadFileInfo(&present) == 0) return 0;
    present.port = info.port;
    return SetFileInfoTexts(
        present.port, present.directory, BoundedTextLength(present.directory, kFileInfoTextWidth),
        present.fileName, BoundedTextLength(present.fileName, kFileInfoTextWidth), present.extra,
        BoundedTextLength(present.extra, kFileInfoExtraWidth));
}

}  // namespace hl
