// The connection fed arbitrary bytes in arbitrary pieces, replying to every
// message that arrives while its socket takes arbitrary amounts or blocks.
// Nothing may be read or written out of bounds, and no message slot may stay
// taken once the connection lets go.
//
// Input: byte 0 seeds the piece sizes and the socket's behaviour, the rest is
// what the peer sends.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/fake/fake_platform.h"
#include "protocol/message_factory.h"
#include "protocol/message_pool.h"
#include "transport/file_connection.h"

namespace {

uint32_t Next(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 16;
}

// A socket whose reads hand out the input and whose sends take what the
// seed decides: all, some, nothing for now, or fail.
class ScriptedAdapter : public hl::Adapter {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint32_t seed = 0;
    bool blocked = false;

    int32_t Send(const uint8_t* buf, uint32_t len) override {
        if (len == 0 || len > hl::kSendPieceSize) __builtin_trap();
        volatile uint8_t first = buf[0];
        volatile uint8_t last = buf[len - 1];
        (void)first;
        (void)last;
        uint32_t r = Next(&seed) % 8;
        if (r == 0) {
            blocked = true;
            return -1;
        }
        blocked = false;
        if (r == 1) return 0;
        if (r == 2) return static_cast<int32_t>(1 + Next(&seed) % len);
        return static_cast<int32_t>(len);
    }
    int32_t Recv(uint8_t* buf, uint32_t len) override {
        if (len == 0 || len > hl::kRecvPieceSize) __builtin_trap();
        if (at >= size) return 0;
        size_t n = 1 + Next(&seed) % len;
        if (n > size - at) n = size - at;
        memcpy(buf, data + at, n);
        at += n;
        return static_cast<int32_t>(n);
    }
};

// Replies to every message with a Result and lets it go.
class ReplyingOwner : public hl::ExchangeListener {
public:
    hl::Connection* connection = nullptr;
    void OnRequest(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnResponse(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnResult(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnCancel(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnQuery(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnAnswer(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnRetransmit(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnTimeSetting(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnOther(hl::Connection*, hl::Message* m) override { Reply(m); }
    void OnTimeout(hl::Connection*, hl::Message* m) override { Reply(m); }

private:
    void Reply(hl::Message* m) {
        // Echo the message itself, then a Result: the clone goes through its wire form.
        (void)connection->SendMessage(m);
        hl::Message* reply = hl::NewReply(hl::kTypeResult, *m);
        if (reply != nullptr) (void)connection->SendMessage(reply);
        hl::DeleteMessage(reply);
        hl::DeleteMessage(m);
    }
};

hl::FileConnection gConnection;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fake::Reset();  // the fake keeps every call it sees
    ScriptedAdapter adapter;
    adapter.seed = data[0];
    adapter.data = data + 1;
    adapter.size = size - 1;
    ReplyingOwner owner;
    owner.connection = &gConnection;
    gConnection.Attach(&adapter);
    gConnection.SetOwner(&owner);

    // One read per pass, as the pump does; a blocked socket is offered again.
    for (size_t pass = 0; adapter.at < adapter.size && pass < 4 * size + 16; ++pass) {
        if (adapter.blocked) gConnection.OnWritable();
        gConnection.OnReadable();
        if (hl::MessagePool::InUse() > 2) __builtin_trap();  // at most outgoing and incoming
        if (Next(&adapter.seed) % 16 == 0) gConnection.OnConnect(hl::kConnectUp);
    }
    gConnection.OnReadable();  // the peer is gone: a read of nothing

    gConnection.Attach(&adapter);
    if (hl::MessagePool::InUse() != 0) __builtin_trap();
    gConnection.Attach(nullptr);
    return 0;
}
