#include "transport/connection.h"

#include "diag/trace_log.h"
#include "protocol/message_factory.h"

namespace hl {

uint32_t OwnAddressOf(const Connection* connection) {
    return connection != nullptr ? connection->OwnAddress() : 0;
}

Connection::~Connection() {
    DeleteMessage(outgoing);
    DeleteMessage(incoming);
}

void Connection::Attach(Adapter* a) {
    adapter = a;
    if (adapter != nullptr) adapter->SetListener(this);
    owner = nullptr;
    DeleteMessage(outgoing);
    outgoing = nullptr;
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
    DeleteMessage(incoming);
    incoming = nullptr;
    toReceive = 0;
    recvFill = 0;
}

int32_t Connection::SendMessage(Message* message) {
    if (message == nullptr) return 0;
    // Bytes of the earlier message are on the wire and more are owed: a new
    // message now would be spliced into it, so the earlier one keeps going.
    if (outgoing != nullptr && toSend > 0 && toSend < sendTotal) return 0;

    DeleteMessage(outgoing);
    outgoing = nullptr;
    ClearSend();
    outgoing = CloneMessage(*message);
    if (outgoing == nullptr) return 0;
    toSend = outgoing->Size();
    sendTotal = toSend;
    outgoing->Rewind();
    return SendPump();
}

int32_t Connection::SendPump() {
    for (;;) {
        if (toSend == 0) {
            if (outgoing != nullptr) TraceMessage("SendFin", outgoing);
            return 1;
        }
        // Nothing left to stream from (the clone failed, say).
        if (outgoing == nullptr || adapter == nullptr) {
            ClearSend();
            return 0;
        }

        if (pendingLength > 0) {
            int32_t s = adapter->Send(sendBuffer + pendingOffset, pendingLength);
            if (s == -1) {
                TraceMessage("Send Cont1..", outgoing);
                return 1;
            }
            if (s <= 0 || static_cast<uint32_t>(s) > pendingLength) {
                TraceMessage("Send Error1", outgoing);
                return 0;
            }
            uint32_t taken = static_cast<uint32_t>(s);
            pendingOffset = taken == pendingLength ? 0 : pendingOffset + taken;
            pendingLength -= taken;
            toSend -= taken;
            continue;
        }

        uint32_t n = toSend < kSendPieceSize ? toSend : kSendPieceSize;
        if (outgoing->Pack(sendBuffer, n) == 0) {
            TraceMessage("Pack Error@Send", outgoing);
            toSend = 0;
            return 0;
        }
        int32_t s = adapter->Send(sendBuffer, n);
        if (s == -1) {
            TraceMessage("Send Cont2..", outgoing);
            pendingOffset = 0;
            pendingLength = n;
            return 1;
        }
        if (s <= 0 || static_cast<uint32_t>(s) > n) {
            TraceMessage("Send Error2", outgoing);
            return 0;
        }
        uint32_t taken = static_cast<uint32_t>(s);
        if (taken < n) {
            pendingOffset = taken;
            pendingLength = n - taken;
        }
        toSend -= taken;
    }
}

int32_t Connection::ReceiveStep() {
    if (adapter == nullptr) return 0;
    // The header first, then the body in pieces; a short read leaves the
    // piece unfinished and the next pass reads the rest of it.
    uint32_t want = toReceive == 0 ? kHeaderSize
                                   : (toReceive < kRecvPieceSize ? toReceive : kRecvPieceSize);
    uint32_t ask = want - recvFill;
    int32_t got = adapter->Recv(recvBuffer + recvFill, ask);
    if (got <= 0 || static_cast<uint32_t>(got) > ask) {
        TraceLog("ZeroRecv(%08x)\r\n", ownAddress);
        DropIncoming();
        return 0;
    }
    recvFill += static_cast<uint32_t>(got);
    if (recvFill < want) return 0;
    recvFill = 0;

    if (incoming == nullptr) {
        incoming = ParseMessage(recvBuffer, want);
        if (incoming == nullptr) {
            TraceMessage("Create Error@Recv", nullptr);
            toReceive = 0;
            return 0;
        }
        uint32_t size = incoming->Size();
        // A header announcing less than itself describes no message.
        if (size < want) {
            TraceMessage("Unpack Error@Recv", incoming);
            DropIncoming();
            return 0;
        }
        toReceive = size - want;
    } else {
        if (incoming->Unpack(recvBuffer, want) == 0) {
            TraceMessage("Unpack Error@Recv", incoming);
            DropIncoming();
            return 0;
        }
        toReceive -= want;
    }
    return toReceive == 0 ? 1 : 0;
}

void Connection::Dispatch() {
    Message* m = incoming;
    incoming = nullptr;
    if (m == nullptr) return;
    if (owner == nullptr) {
        DeleteMessage(m);
        return;
    }
    m->Arrival(*owner, this);
}

void Connection::TraceMessage(const char* label, const Message* m) const {
    if (m == nullptr) {
        TraceLog("%s\t[%8x]\r\n", label, ownAddress);
        return;
    }
    TraceLog("%s(%s)\t[%d][%d][%8x]\r\n", label, m->Name(), static_cast<int>(m->Sequence()),
             static_cast<int>(m->Code()), ownAddress);
}

void Connection::OnConnect(int32_t code) {
    TraceLog("Network Connected(%d)\r\n", code);
    if (code == kConnectUp) {
        // A new TCP connection: nothing of the last one carries over.
        DropIncoming();
        ClearSend();
    }
    if (owner != nullptr) owner->OnConnect(code);
}

void Connection::OnWritable() { SendPump(); }

void Connection::OnReadable() {
    if (ReceiveStep() == 1) Dispatch();
}

}  // namespace hl
