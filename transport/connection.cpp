#include "transport/connection.h"

#include "diag/trace_log.h"
#include "protocol/message_factory.h"
#include "protocol/message_handle.h"

namespace hl {

static_assert(kLookAheadSize >= kHeaderSize + kRecvPieceSize,
              "the pump's look covers a header and its first piece");

uint32_t OwnAddressOf(const Connection* connection) {
    return connection != nullptr ? connection->OwnAddress() : 0;
}

Connection::~Connection() = default;

void Connection::Attach(Adapter* a) {
    adapter = a;
    if (adapter != nullptr) adapter->SetListener(this);
    owner = nullptr;
    outgoing.Reset();
    DropIncoming();
    ClearSend();
}

void Connection::ClearSend() {
    toSend = 0;
    sendTotal = 0;
    pendingLength = 0;
    pendingOffset = 0;
}

void Connection::DropIncoming() {
    incoming.Reset();
    toReceive = 0;
    recvFill = 0;
}

int32_t Connection::SendMessage(Message* message) {
    if (message == nullptr) return 0;
    // Bytes of the earlier message are on the wire and more are owed: a new
    // message now would be spliced into it, so the earlier one keeps going.
    if (outgoing && toSend > 0 && toSend < sendTotal) return 0;

    outgoing.Reset();
    ClearSend();
    outgoing.Reset(CloneMessage(*message));
    if (!outgoing) return 0;
    toSend = outgoing->Size();
    sendTotal = toSend;
    outgoing->Rewind();
    return SendPump();
}

int32_t Connection::SendPump() {
    for (;;) {
        if (toSend == 0) {
            if (outgoing) TraceMessage("SendFin", outgoing.Get());
            return 1;
        }
        // Nothing left to stream from (the clone failed, say).
        if (!outgoing || adapter == nullptr) {
            ClearSend();
            return 0;
        }

        // The rest of a piece the socket took only in part, or the next piece.
        bool resumed = pendingLength > 0;
        uint32_t offset = pendingOffset;
        uint32_t length = pendingLength;
        if (!resumed) {
            offset = 0;
            length = toSend < kSendPieceSize ? toSend : kSendPieceSize;
            if (outgoing->Pack(sendBuffer, length) == 0) return StopSend("Pack Error@Send");
        }
        SendOutcome outcome = SendPiece(offset, length);
        if (outcome == SendOutcome::kBlocked) {
            TraceMessage(resumed ? "Send Cont1.." : "Send Cont2..", outgoing.Get());
            return 1;
        }
        if (outcome == SendOutcome::kFailed)
            return StopSend(resumed ? "Send Error1" : "Send Error2");
    }
}

Connection::SendOutcome Connection::SendPiece(uint32_t offset, uint32_t length) {
    int32_t s = adapter->Send(sendBuffer + offset, length);
    if (s == -1) {
        pendingOffset = offset;
        pendingLength = length;
        return SendOutcome::kBlocked;
    }
    if (s <= 0 || static_cast<uint32_t>(s) > length) return SendOutcome::kFailed;
    uint32_t taken = static_cast<uint32_t>(s);
    pendingOffset = taken == length ? 0 : offset + taken;
    pendingLength = length - taken;
    toSend -= taken;
    return SendOutcome::kTaken;
}

int32_t Connection::StopSend(const char* label) {
    // What is still owed stays counted, so no later message is spliced into
    // the bytes already on the wire.
    TraceMessage(label, outgoing.Get());
    return 0;
}

int32_t Connection::ReceiveStep() {
    if (adapter == nullptr) return 0;
    // The header first, then the body in pieces; a short read leaves the
    // piece unfinished and the next pass reads the rest of it.
    uint32_t want =
        toReceive == 0 ? kHeaderSize : (toReceive < kRecvPieceSize ? toReceive : kRecvPieceSize);
    uint32_t ask = want - recvFill;
    int32_t got = adapter->Recv(recvBuffer + recvFill, ask);
    if (got <= 0 || static_cast<uint32_t>(got) > ask) {
        HL_TRACE("ZeroRecv(%08x)\r\n", ownAddress);
        DropIncoming();
        return 0;
    }
    recvFill += static_cast<uint32_t>(got);
    if (recvFill < want) return 0;
    recvFill = 0;

    if (!incoming) {
        incoming.Reset(ParseMessage(recvBuffer, want));
        if (!incoming) {
            TraceMessage("Create Error@Recv", nullptr);
            toReceive = 0;
            return 0;
        }
        uint32_t size = incoming->Size();
        // A header announcing less than itself describes no message.
        if (size < want) {
            TraceMessage("Unpack Error@Recv", incoming.Get());
            DropIncoming();
            return 0;
        }
        toReceive = size - want;
    } else {
        if (incoming->Unpack(recvBuffer, want) == 0) {
            TraceMessage("Unpack Error@Recv", incoming.Get());
            DropIncoming();
            return 0;
        }
        toReceive -= want;
    }
    return toReceive == 0 ? 1 : 0;
}

int32_t Connection::ReceiveWaiting() {
    for (;;) {
        if (ReceiveStep() == 1) return 1;
        // Only a piece the adapter knows is there: asking for more could block
        // or read nothing.
        if (!incoming || recvFill != 0 || toReceive == 0 || adapter == nullptr) return 0;
        const uint32_t piece = toReceive < kRecvPieceSize ? toReceive : kRecvPieceSize;
        if (adapter->Waiting() < piece) return 0;
    }
}

void Connection::Dispatch() {
    // Detached first: the owner may send a reply from inside the arrival.
    MessageHandle m(incoming.Release());
    if (!m || owner == nullptr) return;
    // The owner takes the message with the call.
    m.Release()->Arrival(*owner, this);
}

void Connection::TraceMessage(const char* label, const Message* m) const {
    if (m == nullptr) {
        HL_TRACE("%s\t[%8x]\r\n", label, ownAddress);
        return;
    }
    HL_TRACE("%s(%s)\t[%d][%d][%8x]\r\n", label, m->Name(), static_cast<int>(m->Sequence()),
             static_cast<int>(m->Code()), ownAddress);
}

void Connection::OnConnect(int32_t code) {
    HL_TRACE("Network Connected(%d)\r\n", code);
    if (code == kConnectUp) {
        // A new TCP connection: nothing of the last one carries over.
        DropIncoming();
        ClearSend();
    }
    if (owner != nullptr) owner->OnConnect(code);
}

// A failed send is traced inside; the exchange's timer takes it from there.
void Connection::OnWritable() {
    (void)SendPump();
}

void Connection::OnReadable() {
    if (ReceiveWaiting() == 1) Dispatch();
}

}  // namespace hl
