// A received byte stream, cut into arbitrary pieces and fed to ParseMessage
// and Unpack as the connection feeds them: 12 bytes asked for at the start of
// a message, then at most the smaller of what is still missing and 1024; a
// read may return fewer bytes than asked for. Complete messages are read
// out, copied, delivered and deleted; refused ones are deleted at once.
//
// Checks: a message keeps the Size() it reported after its header while its
// body streams in, and both pools are empty again at the end of every input.
//
// Input: byte 0 seeds the cuts, the rest is the stream.
#include <stddef.h>
#include <stdint.h>

#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "platform/fake/fake_platform.h"
#include "protocol/data_messages.h"
#include "protocol/exchange_listener.h"
#include "protocol/message_factory.h"
#include "protocol/message_pool.h"

namespace {

constexpr uint32_t kHeaderRead = 12;
constexpr uint32_t kMaxRead = 1024;

// Deletes whatever it is given, as the transaction would after reading it.
class DeletingListener : public hl::ExchangeListener {
public:
    void OnRequest(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnResponse(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnResult(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnCancel(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnQuery(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnAnswer(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnRetransmit(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnTimeSetting(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnOther(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
    void OnTimeout(hl::Connection*, hl::Message* m) override { hl::DeleteMessage(m); }
};

// Decoding targets, exactly sized so that the sanitizer sees any overrun.
uint8_t gWorkArea[33792];
uint8_t gRecordV1[10456];

struct Cutter {
    uint32_t state;
    // How many of the n bytes asked for a read returns: mostly all of them.
    uint32_t Got(uint32_t n) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 16;
        if ((r & 3) != 0) return n;
        return 1 + (r >> 2) % n;
    }
};

void ReadOut(hl::Message* m) {
    hl::FileInfo info;
    (void)m->GetFileInfo(info);
    if (m->Type() == hl::kTypeRequest || m->Type() == hl::kTypeResponse) {
        hl::DataMessage* data = static_cast<hl::DataMessage*>(m);
        const uint32_t v1 = data->RecordSizeV1();
        if (v1 != 0 && v1 <= sizeof gRecordV1)
            (void)m->ToRecord(gRecordV1 + sizeof gRecordV1 - v1, v1);
        (void)m->ToRecord(gWorkArea, sizeof gWorkArea);
    }
    hl::Message* copy = hl::CloneMessage(*m);
    if (copy != nullptr && (copy->Size() != m->Size() || !copy->Equals(*m))) __builtin_trap();
    hl::DeleteMessage(copy);
    DeletingListener listener;
    m->Arrival(listener, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fake::Reset();  // keeps the fake's call record from growing across inputs
    Cutter cut{data[0]};
    data += 1;
    size -= 1;

    hl::Message* incoming = nullptr;
    uint32_t toReceive = 0;
    uint32_t announced = 0;
    size_t at = 0;
    while (at < size) {
        const uint32_t ask =
            toReceive == 0 ? kHeaderRead : (toReceive < kMaxRead ? toReceive : kMaxRead);
        uint32_t got = cut.Got(ask);
        if (got > size - at) got = static_cast<uint32_t>(size - at);
        const uint8_t* piece = data + at;
        at += got;

        if (incoming == nullptr) {
            incoming = hl::ParseMessage(piece, got);
            if (incoming == nullptr) continue;
            announced = incoming->Size();
            // Such a message could never be read; the connection drops it.
            if (announced < kHeaderRead) {
                hl::DeleteMessage(incoming);
                incoming = nullptr;
                continue;
            }
            toReceive = announced - got;
        } else {
            if (!incoming->Unpack(piece, got)) {
                hl::DeleteMessage(incoming);
                incoming = nullptr;
                toReceive = 0;
                continue;
            }
            if (incoming->Size() != announced) __builtin_trap();
            toReceive -= got;
        }
        if (toReceive == 0) {
            hl::Message* complete = incoming;
            incoming = nullptr;
            ReadOut(complete);
        }
    }
    hl::DeleteMessage(incoming);
    if (hl::MessagePool::InUse() != 0 || hl::PayloadPool::InUse() != 0) __builtin_trap();
    return 0;
}
