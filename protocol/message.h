// The message base class: the 12-byte wire header shared by every message,
// the type numbers, and the virtual operations whose defaults the message
// classes keep unless they say otherwise.
#ifndef HOSTLINK_PROTOCOL_MESSAGE_H
#define HOSTLINK_PROTOCOL_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "payload/payload.h"  // Endpoint and FileInfo, the records data messages pass on
#include "protocol/exchange_listener.h"

namespace hl {

// Type numbers as they travel in the header; the number decides the class.
enum MessageType : uint16_t {
    kTypeRequest = 1,
    kTypeResponse = 2,
    kTypeResult = 3,
    kTypeCancel = 4,
    kTypeQuery = 5,
    kTypeAnswer = 6,
    kTypeTimeout = 7,
    kTypeRetransmit = 8,
    kTypeTimeSetting = 9,
    kTypeTest = 32767,
};

// type (2), code (2), length (4), sequence (4), little-endian.
constexpr uint32_t kHeaderSize = 12;

// The virtual operations are defined here, with no out-of-line key
// function, so that code built with type information (the tests) can derive
// from Message although the library is built without it.
class Message {
public:
    // Deleting a message gives its storage back to the message pool.
    virtual ~Message() = default;
    virtual const char* Name() const { return "Base"; }
    // Back to the start of the wire form: the header is next.
    virtual void Rewind() { streamPos_ = -1; }
    // Going back past the start means the header is due again.
    virtual void StepBack(uint32_t n) {
        int64_t pos = static_cast<int64_t>(streamPos_) - n;
        streamPos_ = pos < -1 ? -1 : static_cast<int32_t>(pos);
    }
    // Length of the whole wire form, header included.
    virtual uint32_t Size() const { return HeaderSize(); }
    // Stream the wire form out or in, one consecutive piece per call; the
    // first piece holds at least the header. 1 taken, 0 refused.
    [[nodiscard]] virtual int Pack(uint8_t* buf, uint32_t len) { return PackHeader(buf, len); }
    [[nodiscard]] virtual int Unpack(const uint8_t* buf, uint32_t len) {
        return UnpackHeader(buf, len);
    }
    // other is a message of the same class (a clone of this one, say).
    [[nodiscard]] virtual int Equals(const Message& other) const {
        return type_ == other.type_ && sequence_ == other.sequence_ && code_ == other.code_ &&
                       Size() == other.Size()
                   ? 1
                   : 0;
    }
    [[nodiscard]] virtual int ToRecord(void* record, uint32_t size) {
        (void)record;
        (void)size;
        return 0;
    }
    [[nodiscard]] virtual int FromRecord(const void* record, uint32_t size) {
        (void)record;
        (void)size;
        return 0;
    }
    // Writes the arrival trace line (the base class writes none) and hands
    // the message to the listener, which owns it from then on.
    virtual void Arrival(ExchangeListener& listener, Connection* connection) {
        listener.OnOther(connection, this);
    }
    [[nodiscard]] virtual int GetFileInfo(FileInfo& info) {
        (void)info;
        return 0;
    }
    virtual void SetEndpoint(const Endpoint& endpoint) { (void)endpoint; }

    uint16_t Type() const { return type_; }
    uint16_t Code() const { return code_; }
    uint32_t Sequence() const { return sequence_; }
    uint32_t Length() const { return length_; }
    int32_t StreamPos() const { return streamPos_; }
    static uint32_t HeaderSize() { return kHeaderSize; }

    void SetCode(uint16_t code) { code_ = code; }
    void SetSequence(uint32_t sequence) { sequence_ = sequence; }

    // Writes the header into buf; 0 (nothing written) when len is below 12.
    [[nodiscard]] int PackHeader(uint8_t* buf, uint32_t len) const;
    // Takes code, length and sequence from a header of this message's own
    // type; 0 (nothing changed) when len is below 12 or the type differs.
    [[nodiscard]] int UnpackHeader(const uint8_t* buf, uint32_t len);

    // Every message lives in a message pool slot; see MessagePool.
    static void* operator new(size_t size, void* where) noexcept {
        (void)size;
        return where;
    }
    static void operator delete(void* p, size_t size);

protected:
    explicit Message(uint16_t type) : type_(type) {}

    // The first piece of a stream starts with the header: these pack or
    // unpack it while it is still due and move buf and len past it.
    [[nodiscard]] int PackHeaderFirst(uint8_t*& buf, uint32_t& len);
    [[nodiscard]] int UnpackHeaderFirst(const uint8_t*& buf, uint32_t& len);

    // Shared by the classes whose body may come in any number of pieces:
    // the header first, then body bytes up to bodySize in all.
    [[nodiscard]] int PackStreamed(uint8_t* buf, uint32_t len, const uint8_t* body,
                                   uint32_t bodySize);
    [[nodiscard]] int UnpackStreamed(const uint8_t* buf, uint32_t len, uint8_t* body,
                                     uint32_t bodySize);

    // format takes sequence, code and the connection's own address, in that
    // order; sequence and code are printed as the 32-bit words they are.
    void TraceArrival(const char* format, const Connection* connection) const;

    uint16_t type_;
    uint16_t code_ = 0;
    uint32_t sequence_ = 0;
    uint32_t length_ = kHeaderSize;
    int32_t streamPos_ = -1;
};

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_MESSAGE_H
