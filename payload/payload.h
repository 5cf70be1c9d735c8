// The payload: body of a Request or Response message. It holds the compressed
// body section and an optional file-info section, streams its wire form in
// pieces, and is the base of the eight codec classes (one per message type and
// request kind).
//
// Wire form: bodyLength (u32 LE), fileInfoLength (u32 LE), the compressed
// body, the file-info section. A payload without a body contributes nothing.
#ifndef HOSTLINK_PAYLOAD_PAYLOAD_H
#define HOSTLINK_PAYLOAD_PAYLOAD_H

#include <stddef.h>
#include <stdint.h>

#include "payload/body_capacity.h"

namespace hl {

struct RecordLayout;
struct VarArea;

// Room for the body section and the file-info section together.
constexpr uint32_t kContentSize = kBodyCapacity;
// Uncompressed bodies and staged file-info sections are built here.
constexpr uint32_t kBodyBufferSize = kBodyCapacity;
// The two section lengths in front of the sections; never split when streaming.
constexpr uint32_t kSectionHeaderSize = 8;
// Every field of a body or file-info section starts with its u32 length.
constexpr uint32_t kFieldHeaderSize = 4;

// Shared by every payload; its contents never outlive one operation.
extern uint8_t gBodyBuffer[kBodyBufferSize];

// What the client hands a request payload before it is encoded.
struct Endpoint {
    uint16_t filePort;
    uint32_t ownAddress;  // IPv4 as a number, first dotted group most significant
};

// The file-info section as a record. Texts of the full slot width (127 for
// the first two, 36 for extra) carry no terminator inside their slot.
constexpr uint32_t kFileInfoTextWidth = 127;
constexpr uint32_t kFileInfoExtraWidth = 36;
struct FileInfo {
    uint16_t port;
    char directory[128];
    char fileName[128];
    char extra[36];
};
static_assert(sizeof(FileInfo) == 294, "FileInfo is a 294-byte record");

class Payload {
public:
    // The deleting destructor gives the storage back to the payload pool.
    static void operator delete(void* p, size_t size);

    Payload() = default;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // Virtual slots, in this order.
    virtual ~Payload() {}
    [[nodiscard]] virtual int32_t DecodeV1(void* record);
    [[nodiscard]] virtual int32_t DecodeV2(void* record, uint32_t capacity);
    [[nodiscard]] virtual int32_t EncodeV1(const void* record);
    [[nodiscard]] virtual int32_t EncodeV2(const void* record);
    [[nodiscard]] virtual int32_t ReadFileInfo(FileInfo* info);
    // Texts are zero-terminated; port is sent as 16 bits.
    [[nodiscard]] virtual int32_t SetFileInfo(uint32_t port, const char* directory,
                                              const char* fileName, const char* extra);
    [[nodiscard]] virtual int32_t SetFileInfoRecord(const FileInfo& info);
    virtual void SetEndpoint(const Endpoint& endpoint);

    // Wire length: bodyLength + fileInfoLength + 8, or 0 without a body.
    uint32_t Size() const;
    // Next n bytes of the wire form out of / into the payload; 1 or 0.
    [[nodiscard]] int32_t Pack(uint8_t* buffer, uint32_t n);
    [[nodiscard]] int32_t Unpack(const uint8_t* buffer, uint32_t n);
    // 1 when both sections are the same length and hold the same bytes.
    [[nodiscard]] int32_t Equals(const Payload& other) const;
    void Rewind() { streamPos_ = -1; }
    void StepBack(uint32_t n);
    void ClearFileInfo() { fileInfoLength_ = 0; }

    uint32_t BodyLength() const { return bodyLength_; }
    uint32_t FileInfoLength() const { return fileInfoLength_; }
    uint32_t OwnAddress() const { return ownAddress_; }
    uint16_t FilePort() const { return filePort_; }
    int32_t StreamPos() const { return streamPos_; }
    const uint8_t* Content() const { return content_; }

protected:
    // Compresses gBodyBuffer[0, n) into the body section; 1 or 0.
    [[nodiscard]] int32_t StoreBody(uint32_t n);
    // Expands the body section into gBodyBuffer; its length, or 0 on failure.
    [[nodiscard]] uint32_t LoadBody();
    // An encode starts from an empty payload: the new body overwrites any old section.
    void BeginEncode();
    // SetFileInfo with the text lengths given (terminators not counted).
    [[nodiscard]] int32_t SetFileInfoTexts(uint16_t port, const char* directory,
                                           uint32_t directoryLength, const char* fileName,
                                           uint32_t fileNameLength, const char* extra,
                                           uint32_t extraLength);

    // The encoding and decoding skeletons over a record description.
    [[nodiscard]] int32_t EncodeRecord(const RecordLayout& layout, const void* record);
    [[nodiscard]] int32_t DecodeRecord(const RecordLayout& layout, void* record);
    [[nodiscard]] int32_t DecodeRecordV2(const RecordLayout& layout, void* record,
                                         uint32_t capacity);

private:
    // Moves the stream past the next n bytes of the sections, from *pos;
    // false, unmoved, when fewer are left.
    [[nodiscard]] bool Advance(uint32_t n, uint32_t* pos);
    [[nodiscard]] int32_t AttachFileInfo(const RecordLayout& layout, const uint8_t* record);
    [[nodiscard]] int32_t DecodeBody(const RecordLayout& layout, uint8_t* record, VarArea* area);

    uint32_t bodyLength_ = 0;
    uint32_t fileInfoLength_ = 0;
    uint32_t ownAddress_ = 0;
    uint16_t filePort_ = 0;
    int32_t streamPos_ = -1;  // -1: the section header is still to go
    uint8_t content_[kContentSize];
};

// Length of a zero-terminated text within its first `width` bytes.
uint32_t BoundedTextLength(const char* text, uint32_t width);

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_PAYLOAD_H
