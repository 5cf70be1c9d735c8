// The socket adapter seen from above: the connection talks to an Adapter and
// hears back through an AdapterListener, and knows nothing of the sockets.
#ifndef HOSTLINK_TRANSPORT_ADAPTER_H
#define HOSTLINK_TRANSPORT_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

namespace hl {

// How much the pump reads ahead from a readable socket: a message header (12
// bytes) and one read piece (1024), so a message whose body is already there
// is taken in one pass and one read.
constexpr uint32_t kLookAheadSize = 12 + 1024;

// Outcome codes raised through AdapterListener::OnConnect.
constexpr int32_t kConnectUp = 0;
constexpr int32_t kConnectGaveUp = 4;

// Events an adapter raises from inside a pump pass.
class AdapterListener {
public:
    // 0: the connection to the host is up; 4: the adapter gave up.
    virtual void OnConnect(int32_t code) { (void)code; }
    // The socket takes bytes again after a send that would have blocked.
    virtual void OnWritable() {}
    // The socket has at least one byte to read.
    virtual void OnReadable() {}

protected:
    AdapterListener() = default;
    ~AdapterListener() = default;
};

// One socket to the host. Results: 1/0 for Connect and Disconnect; Send
// gives the bytes taken, -1 when the socket would block, 0 on failure; Recv
// gives the bytes read, 0 on failure, on close or without a socket.
class Adapter {
public:
    Adapter() = default;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    virtual ~Adapter() {}
    [[nodiscard]] virtual int32_t Connect(int32_t attempts) {
        (void)attempts;
        return 0;
    }
    virtual int32_t Disconnect() { return 0; }
    [[nodiscard]] virtual int32_t Send(const uint8_t* buf, uint32_t len) {
        (void)buf;
        (void)len;
        return 0;
    }
    [[nodiscard]] virtual int32_t Recv(uint8_t* buf, uint32_t len) {
        (void)buf;
        (void)len;
        return 0;
    }
    // One pass of the wait step: at most about a second, events raised on
    // the listener from inside it.
    virtual void PumpOnce() {}
    // Bytes known to be there without asking the socket again: read ahead
    // and not yet taken by Recv.
    virtual uint32_t Waiting() const { return 0; }

    void SetListener(AdapterListener* l) { listener = l; }
    AdapterListener* Listener() const { return listener; }

    // Adapters live in static storage; there is nothing to give back.
    static void operator delete(void*, size_t) {}

protected:
    AdapterListener* listener = nullptr;
};

}  // namespace hl

#endif  // HOSTLINK_TRANSPORT_ADAPTER_H
