// The one object that carries a request from the exported records to the
// host and the answer back. It owns the socket adapter, the connection on
// its socket and the transaction that runs each exchange, and works the
// adapter through the Adapter interface, so a test can hand it another.
//
// There is no standing connection: every exchange (the opening exchange,
// every request, every retransmission) connects, sends, pumps the adapter
// until the transaction is no longer busy, and disconnects.
#ifndef HOSTLINK_ENGINE_CLIENT_H
#define HOSTLINK_ENGINE_CLIENT_H

#include <stdint.h>

#include "engine/transaction.h"
#include "protocol/message_handle.h"
#include "transport/adapter.h"
#include "transport/file_connection.h"
#include "transport/lan_adapter.h"

namespace hl {

class Message;

// API versions of the request calls.
constexpr int32_t kApiVersion1 = 1;
constexpr int32_t kApiVersion2 = 2;

class Client {
public:
    // The single client, built in static storage on the first call.
    static Client& Instance();
    // Tests only: tear the client down, so that the next Instance() builds a
    // fresh one (nothing sent, nothing pending, timer registered anew).
    static void ResetForTest();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Records the addresses and ports and re-attaches adapter, connection
    // and transaction; with non-zero options also runs the opening
    // exchange, which sets the terminal clock. 0 or a result code.
    [[nodiscard]] int32_t Open(const char* ownText, const char* hostText, uint16_t hostPort,
                               uint16_t filePort, uint32_t options, int32_t timeout);
    // Disconnects the adapter.
    void Close();
    // Builds the request and holds it as the pending one.
    void PrepareRequest(uint16_t code, int32_t version);
    // Runs one request exchange. 0 or a result code.
    [[nodiscard]] int32_t RequestSend(int32_t version, uint16_t code, int32_t timeout,
                                      int32_t fileTimeout);
    // Sends the pending request, or asks the host again about the last one.
    [[nodiscard]] int32_t Retransmit(int32_t timeout, int32_t fileTimeout);

    // A request for code from the records of the given version; null when
    // no message slot is free or the record does not encode.
    [[nodiscard]] Message* CreateMessage(uint16_t code, int32_t version);
    // 1 when the request record of code's kind was encoded into message.
    [[nodiscard]] int32_t EncodeRequest(Message* message, uint16_t code, int32_t version);
    // 1 when the response carries code and decoded into the response record.
    [[nodiscard]] int32_t DecodeResponse(Message* response, uint16_t code);
    // Connects and pumps until the transaction reports the outcome.
    [[nodiscard]] int32_t ConnectAndWait(int32_t timeout);
    // Pumps until the exchange ends, decodes and disconnects.
    [[nodiscard]] int32_t Wait(int32_t timeout, uint16_t code);
    // Replaces the pending request (deleting the old one); null empties it.
    void SetPending(Message* message);

    // The socket adapter the client owns, whichever adapter is in use.
    LanAdapter& Adapter() { return lanAdapter_; }
    // Tests only: exchanges go through adapter from the next Open on; null
    // goes back to the socket adapter.
    void UseAdapter(hl::Adapter* adapter) {
        adapter_ = adapter != nullptr ? adapter : &lanAdapter_;
    }
    FileConnection& GetConnection() { return connection_; }
    Transaction& GetTransaction() { return transaction_; }
    Message* Pending() const { return pending_.Get(); }
    int32_t Version() const { return version_; }
    uint16_t HostPort() const { return hostPort_; }
    uint16_t FilePort() const { return filePort_; }
    const char* OwnText() const { return ownText_; }
    const char* HostText() const { return hostText_; }

private:
    Client();
    // Never destroyed: it lives until the process ends.
    ~Client() = default;

    // The outcome code of a transaction that did not end well.
    int32_t FailureResult() const;

    LanAdapter lanAdapter_;
    hl::Adapter* adapter_ = &lanAdapter_;
    FileConnection connection_;
    Transaction transaction_;
    uint16_t hostPort_ = 0;
    uint16_t filePort_ = 0;
    char ownText_[kAddressTextSize] = {};
    char hostText_[kAddressTextSize] = {};
    int32_t version_ = 0;
    MessageHandle pending_;
};

}  // namespace hl

#endif  // HOSTLINK_ENGINE_CLIENT_H
