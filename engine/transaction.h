// The state machine of one exchange with the host: it holds the request,
// sends it through the attached connection, reacts to every arriving
// message, keeps the time-out with its own timer and records the outcome as
// a state and a result code for the client to read.
//
// Handlers that send make their own settings first and send last. A send
// can run a file transfer (requests 30 and 40) whose outcome arrives at
// OnFileResult inside the send; settings made after the send would wipe
// that outcome out.
#ifndef HOSTLINK_ENGINE_TRANSACTION_H
#define HOSTLINK_ENGINE_TRANSACTION_H

#include <stdint.h>

#include "engine/timer_list.h"
#include "protocol/exchange_listener.h"
#include "protocol/message_handle.h"

namespace hl {

class Connection;
class Message;

// States, as the client reads them.
enum class TransactionState : uint16_t {
    kDone = 0,
    kConnecting = 1,
    kConnected = 2,
    kBusy = 3,
    kFailedTime = 4,      // time-out, connection given up
    kFailedExchange = 5,  // the host's answer, a refusal, a file transfer
};
constexpr TransactionState kStateDone = TransactionState::kDone;
constexpr TransactionState kStateConnecting = TransactionState::kConnecting;
constexpr TransactionState kStateConnected = TransactionState::kConnected;
constexpr TransactionState kStateBusy = TransactionState::kBusy;
constexpr TransactionState kStateFailedTime = TransactionState::kFailedTime;
constexpr TransactionState kStateFailedExchange = TransactionState::kFailedExchange;

// Where the exchange stands.
enum class TransactionPhase : int32_t {
    kIdle = 0,
    kRequestSent = 1,
    kResponseAccepted = 2,  // and the library's Result sent
    kTimeSettingSent = 3,
};
constexpr TransactionPhase kPhaseIdle = TransactionPhase::kIdle;
constexpr TransactionPhase kPhaseRequestSent = TransactionPhase::kRequestSent;
constexpr TransactionPhase kPhaseResponseAccepted = TransactionPhase::kResponseAccepted;
constexpr TransactionPhase kPhaseTimeSettingSent = TransactionPhase::kTimeSettingSent;

// Ticks between firings of the exchange timer, and the seconds each firing
// takes from the budget.
constexpr int32_t kTimerInterval = 3;
// No time-out: the timer fires without effect.
constexpr int32_t kNoTimeLimit = -1;

// Result values of the library's Result messages.
constexpr int32_t kResultAccepted = 1000;
constexpr int32_t kResultAcceptedAfterRetransmit = 1005;
constexpr int32_t kResultSequenceMismatch = 1001;
// Detail sent with a sequence mismatch.
constexpr int32_t kSequenceMismatchDetail = 10259;
// error field of a host Result that refuses the request.
constexpr int32_t kHostRefusal = -404;

// Answer values of the host.
constexpr int32_t kAnswerResend = -1;     // send the request again
constexpr int32_t kAnswerRetransmit = 0;  // send a Retransmit
constexpr int32_t kAnswerWait = 1;        // keep waiting
constexpr int32_t kAnswerRetransmit2 = 2;

class Transaction final : public ExchangeListener, public Timer {
public:
    // Registers the timer in the timer list.
    Transaction();
    // Removes the timer and deletes request and response. The client's
    // transaction is never destroyed; tests make their own.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Listener operations, in slot order.
    void OnConnect(int32_t code) override;
    void OnRequest(Connection* connection, Message* message) override;
    void OnResponse(Connection* connection, Message* message) override;
    void OnResult(Connection* connection, Message* message) override;
    void OnCancel(Connection* connection, Message* message) override;
    void OnQuery(Connection* connection, Message* message) override;
    void OnAnswer(Connection* connection, Message* message) override;
    void OnRetransmit(Connection* connection, Message* message) override;
    void OnTimeSetting(Connection* connection, Message* message) override;
    void OnOther(Connection* connection, Message* message) override;
    void OnTimeout(Connection* connection, Message* message) override;
    void OnFileResult(Connection* connection, int32_t code) override;
    // Sends the opening exchange's TimeSetting and waits for the host's.
    virtual void SendControl(Connection* connection, Message* message);

    void OnTimer() override;

    // The connection every handler sends through (never the one a message
    // arrived on).
    void AttachConnection(Connection* connection) { connection_ = connection; }
    Connection* AttachedConnection() const { return connection_; }

    TransactionState State() const { return state_; }
    void SetState(TransactionState state) { state_ = state; }
    // Outcome code, meaningful when the state is one of the failures.
    int32_t ResultCode() const { return result_; }
    int32_t Remaining() const { return remaining_; }
    void SetRemaining(int32_t seconds) { remaining_ = seconds; }
    TransactionPhase Phase() const { return phase_; }
    int32_t Retransmitted() const { return retransmitted_; }
    // False when the timer list had no room: such an exchange could never
    // time out, so the client starts none.
    bool Timed() const { return timed_; }
    // The request of the current or last exchange, and its accepted response.
    Message* HeldRequest() const { return request_.Get(); }
    Message* HeldResponse() const { return response_.Get(); }

private:
    // True when a request is held and m carries its sequence number.
    bool Matches(const Message& m) const;
    // Through the attached connection; the caller keeps m.
    void Send(Message* m);
    // A reply of the given type for the held request, sent and deleted.
    void SendReply(uint16_t type);
    // The library's Result for an accepted response: 1000, or 1005 after a
    // retransmission.
    void SendAcceptResult();
    // The attached connection's own address, for trace lines; 0 without one.
    uint32_t OwnAddress() const;
    // The library's Result for an Answer of another sequence (1001, with the
    // request's code, HC_E_SEQUENCE and its detail).
    void SendSequenceMismatch();
    // Ends the exchange: phase idle, with a failure state and result.
    void Fail(TransactionState state, int32_t result);

    Connection* connection_ = nullptr;
    MessageHandle request_;
    MessageHandle response_;
    TransactionState state_ = kStateConnecting;
    TransactionPhase phase_ = kPhaseIdle;
    int32_t result_ = 0;
    int32_t remaining_ = kNoTimeLimit;
    int32_t retransmitted_ = 0;
    bool timed_;
};

}  // namespace hl

#endif  // HOSTLINK_ENGINE_TRANSACTION_H
