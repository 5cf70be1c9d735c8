/*
 * Creates messages in pool slots by type number and builds the other ways of getting one on top of
 * that. Replies, parsed messages and clones all pass through NewMessage, which sets the sequence
 * and code. Parsing and cloning hold the new message in a MessageHandle until it is complete, so a
 * refused piece gives the slot back on return.
 */
#include "protocol/message_factory.h"

#include "platform/byte_io.h"
#include "protocol/control_messages.h"
#include "protocol/data_messages.h"
#include "protocol/message_handle.h"
#include "protocol/message_pool.h"
#include "protocol/sequence.h"

namespace hl {

namespace {

static_assert(sizeof(Cancel) <= MessagePool::kSlotSize, "Cancel fits a message slot");
static_assert(sizeof(Query) <= MessagePool::kSlotSize, "Query fits a message slot");
static_assert(sizeof(Timeout) <= MessagePool::kSlotSize, "Timeout fits a message slot");
static_assert(sizeof(Retransmit) <= MessagePool::kSlotSize, "Retransmit fits a message slot");
static_assert(sizeof(Answer) <= MessagePool::kSlotSize, "Answer fits a message slot");
static_assert(sizeof(Result) <= MessagePool::kSlotSize, "Result fits a message slot");
static_assert(sizeof(TimeSetting) <= MessagePool::kSlotSize, "TimeSetting fits a message slot");
// The reverse of the checks above: if Test ever shrank to fit a slot, the build would stop here,
// because CreateForType leaves it out for its size.
static_assert(sizeof(Test) > MessagePool::kSlotSize, "Test never fits a message slot");

template <typename T>
Message* Create() {
    static_assert(sizeof(T) <= MessagePool::kSlotSize, "every created class fits a slot");
    static_assert(alignof(T) <= 8, "slot storage is 8-byte aligned");
    // The slot is taken before construction, so a full pool ends in null and no constructor runs.
    void* slot = MessagePool::Alloc(sizeof(T));
    if (slot == nullptr) return nullptr;
    return new (slot) T();
}

Message* CreateForType(uint16_t type) {
    switch (type) {
        case kTypeRequest:
            return Create<Request>();
        case kTypeResponse:
            return Create<Response>();
        case kTypeResult:
            return Create<Result>();
        case kTypeCancel:
            return Create<Cancel>();
        case kTypeQuery:
            return Create<Query>();
        case kTypeAnswer:
            return Create<Answer>();
        case kTypeTimeout:
            return Create<Timeout>();
        case kTypeRetransmit:
            return Create<Retransmit>();
        case kTypeTimeSetting:
            return Create<TimeSetting>();
        // Test does not fit a slot.
        default:
            return nullptr;
    }
}

}  // namespace

Message* NewMessage(uint16_t type, uint16_t code, int32_t sequence) {
    if (type >= kTypeTest) return nullptr;
    if (type == 0 || type > kTypeTimeSetting) return nullptr;
    Message* m = CreateForType(type);
    if (m == nullptr) return nullptr;
    m->SetSequence(sequence == -1 ? NextSequence() : static_cast<uint32_t>(sequence));
    m->SetCode(code);
    return m;
}

Message* NewReply(uint16_t type, const Message& of) {
    return NewMessage(type, of.Code(), static_cast<int32_t>(of.Sequence()));
}

Message* ParseMessage(const uint8_t* buf, uint32_t len) {
    if (buf == nullptr || len < 2) return nullptr;
    // Two bytes are enough to choose the class. Code 0 and the newly drawn sequence are only
    // placeholders until Unpack reads the header, but the draw still advances the sequence
    // counter.
    MessageHandle m(NewMessage(LoadU16(buf), 0, -1));
    if (!m) return nullptr;
    m->Rewind();
    return m->Unpack(buf, len) ? m.Release() : nullptr;
}

int CopyThroughWire(Message& source, Message& copy) {
    uint8_t buf[kClonePieceSize];
    source.Rewind();
    copy.Rewind();
    uint32_t left = source.Size();
    while (left > 0) {
        // A 2500-byte message travels as pieces of 1024, 1024 and 452 bytes. The first piece has
        // to hold the whole header, so kClonePieceSize must not drop below 12.
        uint32_t k = left < kClonePieceSize ? left : kClonePieceSize;
        if (!source.Pack(buf, k)) return 0;
        if (!copy.Unpack(buf, k)) return 0;
        left -= k;
    }
    return 1;
}

Message* CloneMessage(Message& m) {
    MessageHandle copy(NewMessage(m.Type(), m.Code(), static_cast<int32_t>(m.Sequence())));
    if (!copy) return nullptr;
    // Equals expects a message of the same class, which holds because the copy was created from
    // m's own type.
    if (!CopyThroughWire(m, *copy) || !m.Equals(*copy)) return nullptr;
    return copy.Release();
}

void DeleteMessage(Message* m) {
    delete m;
}

}  // namespace hl
