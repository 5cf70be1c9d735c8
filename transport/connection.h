// Messages to bytes on an adapter's socket and back.
//
// Messages travel back to back in their wire form: the 12-byte header, whose
// length field gives the whole size, then the body. Outgoing bytes go through
// a private clone of the message, staged 2048 bytes at a time; a send that
// would block resumes from the adapter's OnWritable. Incoming bytes are read
// in pieces of at most 1024 bytes: a pump pass reads the next piece, and every
// further piece of the same message that the adapter already holds.
#ifndef HOSTLINK_TRANSPORT_CONNECTION_H
#define HOSTLINK_TRANSPORT_CONNECTION_H

#include <stddef.h>
#include <stdint.h>

#include "protocol/exchange_listener.h"
#include "protocol/message.h"
#include "protocol/message_handle.h"
#include "transport/adapter.h"

namespace hl {

// Largest piece staged for the socket at a time.
constexpr uint32_t kSendPieceSize = 2048;
// Largest piece taken from the adapter at a time.
constexpr uint32_t kRecvPieceSize = 1024;

class Connection : public AdapterListener {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Virtual slots, in this order: the three adapter events, SendPump, the
    // destructor, SendMessage.
    void OnConnect(int32_t code) override;
    void OnWritable() override;
    void OnReadable() override;
    [[nodiscard]] virtual int32_t SendPump();
    virtual ~Connection();
    // Sends a clone of message; the caller keeps its own. 1 when it has gone
    // out or waits for the socket, 0 when it will not be sent.
    [[nodiscard]] virtual int32_t SendMessage(Message* message);

    // Binds to the adapter and drops whatever an earlier exchange left.
    void Attach(Adapter* adapter);
    void SetOwner(ExchangeListener* listener) { owner = listener; }
    void SetOwnAddress(uint32_t address) { ownAddress = address; }
    uint32_t OwnAddress() const { return ownAddress; }

    // Connections live in static storage; there is nothing to give back.
    static void operator delete(void*, size_t) {}

    // State, for the layers above and for tests.
    uint32_t ToSend() const { return toSend; }
    uint32_t ToReceive() const { return toReceive; }
    uint32_t PendingLength() const { return pendingLength; }
    uint32_t PendingOffset() const { return pendingOffset; }
    const Message* Outgoing() const { return outgoing.Get(); }
    const Message* Incoming() const { return incoming.Get(); }

protected:
    // Reads the next piece; 1 when it completed the message in incoming.
    [[nodiscard]] int32_t ReceiveStep();
    // Reads the next piece and the further ones already waiting; 1 when the
    // message in incoming is complete.
    [[nodiscard]] int32_t ReceiveWaiting();
    // Hands incoming to the owner, or drops it when there is none.
    void Dispatch();
    // "label(name)\t[sequence][code][own address]", or "label\t[own address]"
    // without a message.
    void TraceMessage(const char* label, const Message* message) const;
    void DropIncoming();

    Adapter* adapter = nullptr;
    ExchangeListener* owner = nullptr;
    uint8_t sendBuffer[kSendPieceSize] = {};
    uint8_t recvBuffer[kRecvPieceSize] = {};
    uint32_t toSend = 0;
    uint32_t toReceive = 0;
    // The clone being sent, and the message being received.
    MessageHandle outgoing;
    MessageHandle incoming;
    uint32_t pendingLength = 0;
    uint32_t pendingOffset = 0;
    uint32_t ownAddress = 0;
    // Size of outgoing's wire form; with toSend it tells whether any byte of
    // it has gone out.
    uint32_t sendTotal = 0;
    // Bytes of the piece being read that earlier short reads brought in.
    uint32_t recvFill = 0;

private:
    enum class SendOutcome { kTaken, kBlocked, kFailed };

    // Offers sendBuffer[offset, offset + length) to the adapter; what it does
    // not take stays pending.
    SendOutcome SendPiece(uint32_t offset, uint32_t length);
    // Ends a send that failed: traces label and gives 0.
    [[nodiscard]] int32_t StopSend(const char* label);
    void ClearSend();
};

}  // namespace hl

#endif  // HOSTLINK_TRANSPORT_CONNECTION_H
