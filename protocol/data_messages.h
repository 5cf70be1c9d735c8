// Data messages: Request and Response carry a caller's record as an owned
// payload behind the header, and optionally a file-info section that names a
// file travelling beside the exchange on the file channel.
//
// Wire form: the 12-byte header, then the payload's wire form (bodyLength,
// fileInfoLength, the compressed body, the file-info section). A message
// without a payload, or with an empty one, has no body.
#ifndef HOSTLINK_PROTOCOL_DATA_MESSAGES_H
#define HOSTLINK_PROTOCOL_DATA_MESSAGES_H

#include <stdint.h>

#include "payload/payload.h"
#include "payload/request_kind.h"
#include "protocol/message.h"

namespace hl {

class DataMessage : public Message {
public:
    // Destroys the payload, if any.
    ~DataMessage() override;

    // Rewinds the payload too.
    void Rewind() override;
    // Moves the payload's stream back; the header position is left alone.
    void StepBack(uint32_t n) override;
    // 12 + the payload's size with a payload; else the header's length
    // (12 when that is 0). Right after a received header that is the
    // sender's length, and the connection reads that many bytes in all.
    uint32_t Size() const override;
    [[nodiscard]] int Pack(uint8_t* buf, uint32_t len) override;
    // The header, then the payload, created at the first body piece. That
    // piece must announce a body, and its two section lengths must account
    // for exactly the header's length; otherwise it is refused and no
    // payload is created.
    [[nodiscard]] int Unpack(const uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Equals(const Message& other) const override;
    // Decodes the payload: version 1 when size is the version-1 record size,
    // version 2 when it is at least the version-2 size (size is then the
    // capacity of the work area).
    [[nodiscard]] int ToRecord(void* record, uint32_t size) override;
    // Encodes record, of the version-1 or version-2 record size, into the
    // payload; sets length on success and keeps it on failure.
    [[nodiscard]] int FromRecord(const void* record, uint32_t size) override;
    // Does nothing when no payload can be created.
    void SetEndpoint(const Endpoint& endpoint) override;
    // Record sizes of the message's kind and side; 0 for no kind.
    virtual uint32_t RecordSizeV1() const;
    virtual uint32_t RecordSizeV2() const;
    // 1 when the payload names a file; only for the codes of the message's
    // side that may carry one (requests 30 and 40; responses 3, 11, 31, 40).
    [[nodiscard]] int GetFileInfo(FileInfo& info) override;

    // Strips the file-info section once its file has been transferred.
    void DropFileInfo();

    const Payload* GetPayload() const { return payload_; }

protected:
    explicit DataMessage(uint16_t type) : Message(type) { length_ = 0; }

private:
    KindSide Side() const {
        return type_ == kTypeRequest ? KindSide::kRequest : KindSide::kResponse;
    }
    // The payload for the message's type and kind, created when missing.
    [[nodiscard]] Payload* EnsurePayload();
    // Whether a first payload piece agrees with the header's length.
    bool AgreesWithHeader(const uint8_t* buf, uint32_t len) const;

    Payload* payload_ = nullptr;
};

class Request : public DataMessage {
public:
    Request() : DataMessage(kTypeRequest) {}
    ~Request() override {}
    const char* Name() const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;
};

class Response : public DataMessage {
public:
    Response() : DataMessage(kTypeResponse) {}
    ~Response() override {}
    const char* Name() const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;
};

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_DATA_MESSAGES_H
