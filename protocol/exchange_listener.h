// The interface through which arriving messages, connection outcomes and
// file-transfer outcomes reach whoever runs the exchange. It lives beside the
// messages, whose arrival calls it, so that the protocol and transport layers
// reach it downward; the request engine implements it.
#ifndef HOSTLINK_PROTOCOL_EXCHANGE_LISTENER_H
#define HOSTLINK_PROTOCOL_EXCHANGE_LISTENER_H

#include <stdint.h>

namespace hl {

class Connection;  // transport/connection.h
class Message;     // protocol/message.h

// Every operation has an empty default body so that no pure-virtual hook of
// the C++ runtime is needed. A message passed in belongs to the listener from
// the call on. Slot order is fixed: keep the declarations in this order.
class ExchangeListener {
public:
    // Outcome of a connection attempt: 0 connected, 4 given up.
    virtual void OnConnect(int32_t code) { (void)code; }
    virtual void OnRequest(Connection* connection, Message* message) {
        Ignore(connection, message);
    }
    virtual void OnResponse(Connection* connection, Message* message) {
        Ignore(connection, message);
    }
    virtual void OnResult(Connection* connection, Message* message) { Ignore(connection, message); }
    virtual void OnCancel(Connection* connection, Message* message) { Ignore(connection, message); }
    virtual void OnQuery(Connection* connection, Message* message) { Ignore(connection, message); }
    virtual void OnAnswer(Connection* connection, Message* message) { Ignore(connection, message); }
    virtual void OnRetransmit(Connection* connection, Message* message) {
        Ignore(connection, message);
    }
    virtual void OnTimeSetting(Connection* connection, Message* message) {
        Ignore(connection, message);
    }
    // A message of a class without an operation of its own.
    virtual void OnOther(Connection* connection, Message* message) { Ignore(connection, message); }
    virtual void OnTimeout(Connection* connection, Message* message) {
        Ignore(connection, message);
    }
    // Outcome of a file transfer: 0 success, 1 sending failed, 2 receiving
    // dropped, 3 file not found.
    virtual void OnFileResult(Connection* connection, int32_t code) {
        (void)connection;
        (void)code;
    }

protected:
    // Never destroyed through this interface.
    ~ExchangeListener() = default;

private:
    static void Ignore(Connection*, Message*) {}
};

// The terminal's own IPv4 address that a connection keeps (first octet in the
// high byte), for the arrival trace lines; 0 for a null connection. Defined
// by the transport layer beside Connection, so that messages need not see
// its class. The library carries a weak fallback returning 0 so that it
// links without the transport layer.
uint32_t OwnAddressOf(const Connection* connection);

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_EXCHANGE_LISTENER_H
