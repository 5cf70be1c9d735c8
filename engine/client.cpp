/*
 * Runs one exchange with the host at a time through a single shared client. Open wires the
 * adapter, connection and transaction together and must come before any request. After that, each
 * exchange connects, hands a message to the transaction, pumps the adapter until the busy state
 * ends, turns the final state into a result code and disconnects. A request that could not be sent
 * waits in pending_ for Retransmit, which otherwise sends a Query about the request the
 * transaction holds.
 */
#include "engine/client.h"

#include <stdint.h>

#include <new>

#include "diag/trace_log.h"
#include "engine/timer_list.h"
#include "hostlink.h"
#include "payload/payload.h"
#include "payload/request_kind.h"
#include "payload/variable_storage.h"
#include "platform/qx.h"
#include "protocol/message.h"
#include "protocol/message_factory.h"
#include "protocol/message_handle.h"

namespace hl {

namespace {

// Static storage with placement new keeps the client off the heap, and its destructor does not run
// at process exit.
alignas(Client) unsigned char gClientStorage[sizeof(Client)];
Client* gClient = nullptr;

// Copies text into a 16-byte address field; null gives the empty text.
void CopyAddressText(char (&field)[kAddressTextSize], const char* text) {
    qxStrCopy(field, kAddressTextSize, text != nullptr ? text : "");
}

// Pointers are traced as 32-bit words, as on the terminal.
uint32_t TraceWord(const void* p) {
    // On a 64-bit build the upper half is lost: 0x7f0012345678 is traced as 12345678, so the word
    // serves only to tell messages apart in the log.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

Client::Client() {
    lanAdapter_.SetTickTarget(&TimerList::Instance());
}

Client& Client::Instance() {
    if (gClient == nullptr) gClient = new (gClientStorage) Client();
    return *gClient;
}

void Client::ResetForTest() {
    if (gClient == nullptr) return;
    // Placement new needs this explicit destructor call. The next Instance builds a fresh client
    // in the same bytes, which needs Open again.
    gClient->~Client();
    gClient = nullptr;
}

int32_t Client::FailureResult() const {
    int32_t result = transaction_.ResultCode();
    // A transaction that left its busy state without a verdict has not
    // completed the exchange: that must not read as success.
    return result != 0 ? result : HC_E_TIMEOUT;
}

// ------------------------------------------------------------- opening

int32_t Client::Open(const char* ownText, const char* hostText, uint16_t hostPort,
                     uint16_t filePort, uint32_t options, int32_t timeout) {
    CopyAddressText(ownText_, ownText);
    CopyAddressText(hostText_, hostText);
    hostPort_ = hostPort;
    filePort_ = filePort;

    lanAdapter_.Init(hostText_, hostPort_, ownText_);
    connection_.Attach(adapter_);
    // CreateMessage puts this parsed address in every request's endpoint.
    connection_.SetOwnAddress(hcStrIP2Long(ownText_));
    transaction_.AttachConnection(&connection_);
    connection_.SetOwner(&transaction_);
    // With options 0 the call only sets things up, so its 0 says nothing about whether the host
    // can be reached.
    if (options == 0) return 0;

    int32_t result = ConnectAndWait(timeout);
    if (result != 0) return result;
    connection_.SetFileTimeout(timeout);

    Message* timeSetting = NewMessage(kTypeTimeSetting, 0, -1);
    if (timeSetting == nullptr) {
        // Nothing can be sent: the opening exchange cannot take place.
        adapter_->Disconnect();
        return HC_E_CREATE;
    }
    transaction_.SendControl(nullptr, timeSetting);
    while (transaction_.State() == kStateBusy) adapter_->PumpOnce();

    result = transaction_.State() == kStateDone ? 0 : FailureResult();
    adapter_->Disconnect();
    return result;
}

void Client::Close() {
    adapter_->Disconnect();
}

int32_t Client::ConnectAndWait(int32_t timeout) {
    if (!transaction_.Timed()) return HC_E_OPEN;
    transaction_.SetRemaining(timeout);
    // Set before Connect, so that a state reached during the attempt is not overwritten.
    transaction_.SetState(kStateConnecting);
    // Connect reports failure as 0, the reverse of the result codes used here.
    if (adapter_->Connect(timeout) == 0) {
        // A socket opened before the attempt failed must not block the next one.
        adapter_->Disconnect();
        return HC_E_OPEN;
    }
    // Only two states end this loop, so pumping must bring the transaction to one of them. On
    // success the connection stays up for the caller to use and close.
    for (;;) {
        adapter_->PumpOnce();
        TransactionState state = transaction_.State();
        if (state == kStateConnected) return 0;
        if (state == kStateFailedTime) {
            adapter_->Disconnect();
            return HC_E_OPEN;
        }
    }
}

// ------------------------------------------------------------ requests

Message* Client::CreateMessage(uint16_t code, int32_t version) {
    MessageHandle message(NewMessage(kTypeRequest, code, -1));
    if (!message) {
        HL_TRACE("CreateMessage No Memory\r\n");
        return nullptr;
    }
    HL_TRACE("CreateMessage (%x)\r\n", TraceWord(message.Get()));
    // Own address as Open read it from the text: parsed once, not per request.
    Endpoint endpoint{filePort_, connection_.OwnAddress()};
    message->SetEndpoint(endpoint);
    if (EncodeRequest(message.Get(), code, version) == 0) return nullptr;
    // DecodeResponse picks the record layout by this value, which belongs to the client and not to
    // the message: the last request created decides. A failed creation leaves it unchanged.
    version_ = version;
    return message.Release();
}

// Returns 0 for a null message or an unknown code. Any version other than kApiVersion1 takes the
// v2 record.
int32_t Client::EncodeRequest(Message* message, uint16_t code, int32_t version) {
    const KindEntry* kind = EntryOfCode(code);
    if (message == nullptr || kind == nullptr) return 0;
    const KindRecord& record = version == kApiVersion1 ? kind->request.v1 : kind->request.v2;
    return message->FromRecord(record.record, record.size);
}

void Client::SetPending(Message* message) {
    pending_.Reset(message);
}

void Client::PrepareRequest(uint16_t code, int32_t version) {
    // If creation fails, null is stored, so a message kept earlier is dropped too.
    SetPending(CreateMessage(code, version));
}

int32_t Client::RequestSend(int32_t version, uint16_t code, int32_t timeout, int32_t fileTimeout) {
    Message* message = CreateMessage(code, version);
    if (message == nullptr) return HC_E_CREATE;
    int32_t result = ConnectAndWait(timeout);
    if (result != 0) {
        // Kept for a later retransmission, with the sequence drawn now.
        SetPending(message);
        return result;
    }
    connection_.SetFileTimeout(fileTimeout);
    HL_TRACE("RequestSend Start\t[%d][%d][%s]\r\n", static_cast<int32_t>(message->Sequence()),
             static_cast<int32_t>(code), ownText_);
    // An older kept message must go once this one is sent, or Retransmit would prefer it to the
    // request just made.
    SetPending(nullptr);
    transaction_.OnRequest(nullptr, message);
    return Wait(timeout, code);
}

int32_t Client::Retransmit(int32_t timeout, int32_t fileTimeout) {
    if (transaction_.HeldRequest() == nullptr && !pending_) return HC_E_NO_REQUEST;
    int32_t result = ConnectAndWait(timeout);
    if (result != 0) return result;
    connection_.SetFileTimeout(fileTimeout);

    uint16_t code = 0;
    // Both sending paths empty pending_ first, so a message found here was stored after the last
    // request handed over, and it goes out before any Query.
    if (pending_) {
        Message* message = pending_.Release();
        // Read before OnRequest takes the message over; the pointer is not used after that.
        code = message->Code();
        transaction_.OnRequest(nullptr, message);
        return Wait(timeout, code);
    }
    Message* request = transaction_.HeldRequest();
    code = request->Code();
    Message* query = NewReply(kTypeQuery, *request);
    if (query == nullptr) {
        // Without a Query nothing would run; do not report the old outcome.
        adapter_->Disconnect();
        return HC_E_CREATE;
    }
    transaction_.OnQuery(nullptr, query);
    return Wait(timeout, code);
}

int32_t Client::Wait(int32_t timeout, uint16_t code) {
    (void)timeout;  // the transaction keeps the budget
    // Pumps at least once, even when the transaction has already left its busy state.
    do {
        adapter_->PumpOnce();
    } while (transaction_.State() == kStateBusy);
    TransactionState state = transaction_.State();
    HL_TRACE("wait result=%d\r\n", static_cast<int32_t>(state));

    int32_t result = 0;
    if (state != kStateDone) {
        result = FailureResult();
    } else if (DecodeResponse(transaction_.HeldResponse(), code) == 0) {
        result = HC_E_RESPONSE;
    }
    adapter_->Disconnect();
    HL_TRACE("wait end(%d)\r\n", result);
    return result;
}

int32_t Client::DecodeResponse(Message* response, uint16_t code) {
    if (response == nullptr || response->Code() != code) return 0;
    const KindEntry* kind = EntryOfCode(code);
    if (kind == nullptr) return 0;
    const KindRecord& v1 = kind->response.v1;
    if (version_ == kApiVersion1) return response->ToRecord(v1.record, v1.size);
    // The v2 reply is decoded into the receive buffer and copied only on success, so a failed
    // decode leaves the caller's v2 record as it was. The v1 path decodes straight into its
    // record.
    int32_t decoded = response->ToRecord(kind->receiveBuffer, kRecvBufferSize);
    if (decoded != 0)
        qxMemCopy(kind->response.v2.record, kind->receiveBuffer, kind->response.v2.size);
    return decoded;
}

}  // namespace hl
