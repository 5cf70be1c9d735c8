/*
 * Drives an exchange from two sides: messages handed to the handlers and ticks that end in
 * OnTimer. OnRequest stores and sends the request, OnResponse keeps the matching response and
 * acknowledges it with a Result, and the host's own Result then completes the exchange. In
 * between, silence makes the timer send a Query or repeat the Result until remaining_ is used up.
 * Handlers own the message they are given and delete it on return unless it becomes request_ or
 * response_. OnRequest takes a request in the idle phase only, which a successful OnConnect
 * restores.
 */
#include "engine/transaction.h"

#include "diag/trace_log.h"
#include "hostlink.h"
#include "platform/qx.h"
#include "protocol/control_messages.h"
#include "protocol/data_messages.h"
#include "protocol/message_factory.h"
#include "protocol/message_handle.h"
#include "transport/adapter.h"
#include "transport/connection.h"
#include "transport/file_connection.h"

namespace hl {

Transaction::Transaction() : timed_(TimerList::Instance().Add(this) == 1) {}

// The list holds a bare pointer to this timer; left there, a later tick would use a destroyed
// object.
Transaction::~Transaction() {
    TimerList::Instance().Remove(this);
}

// ------------------------------------------------------------- helpers

bool Transaction::Matches(const Message& m) const {
    // False without a held request, so after a match the caller may use request_ unchecked.
    return request_ && m.Sequence() == request_->Sequence();
}

void Transaction::Send(Message* m) {
    if (connection_ == nullptr || m == nullptr) return;
    // A refused send is traced by the connection; the timer's Query, and the
    // host's Answer to it, bring the exchange back or end it.
    (void)connection_->SendMessage(m);
}

// When no reply can be built nothing is sent and the caller is not told; for a Query, the next
// firing tries again.
void Transaction::SendReply(uint16_t type) {
    if (!request_) return;
    MessageHandle reply(NewReply(type, *request_));
    if (reply) Send(reply.Get());
}

// Runs when a response is accepted and again at each firing that still has time left, so a lost
// Result is repeated.
void Transaction::SendAcceptResult() {
    if (!request_) return;
    MessageHandle reply(NewReply(kTypeResult, *request_));
    if (!reply) return;
    static_cast<hl::Result&>(*reply).SetResultValue(
        retransmitted_ == 1 ? kResultAcceptedAfterRetransmit : kResultAccepted);
    Send(reply.Get());
}

uint32_t Transaction::OwnAddress() const {
    return connection_ != nullptr ? connection_->OwnAddress() : 0;
}

void Transaction::Fail(TransactionState state, int32_t result) {
    phase_ = kPhaseIdle;
    state_ = state;
    result_ = result;
}

// ------------------------------------------------------------ handlers

void Transaction::OnConnect(int32_t code) {
    if (code == kConnectUp) {
        state_ = kStateConnected;
        phase_ = kPhaseIdle;
        return;
    }
    // Every code but kConnectUp counts as a time-out.
    result_ = HC_E_TIMEOUT;
    state_ = kStateFailedTime;
}

void Transaction::OnRequest(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle owned(message);
    // A request offered while another exchange runs is deleted, and the running one is untouched.
    if (!owned || phase_ != kPhaseIdle) return;
    // response_ still holds the previous exchange's response until OnResponse replaces it.
    request_.Reset(owned.Release());
    // Settings first: a file transfer inside the send reports to
    // OnFileResult, whose outcome must stand.
    phase_ = kPhaseRequestSent;
    state_ = kStateBusy;
    result_ = 0;
    retransmitted_ = 0;
    count = kTimerInterval;
    Send(request_.Get());
}

void Transaction::OnResponse(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle owned(message);
    if (!owned) return;
    // A repeated response is taken too, as the host may have missed the Result: it replaces the
    // held one and is acknowledged again. count is not restarted.
    bool accept = (phase_ == kPhaseRequestSent || phase_ == kPhaseResponseAccepted) &&
                  owned->Type() == kTypeResponse && Matches(*owned);
    if (!accept) return;
    response_.Reset(owned.Release());
    phase_ = kPhaseResponseAccepted;
    SendAcceptResult();
}

void Transaction::OnResult(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle owned(message);
    if (owned && owned->Type() == kTypeResult) {
        const hl::Result& result = static_cast<const hl::Result&>(*owned);
        // Until a response is accepted, a Result matters only as a refusal; with another error
        // value the exchange goes on waiting.
        if (phase_ == kPhaseIdle || phase_ == kPhaseRequestSent) {
            if (result.Error() == kHostRefusal) Fail(kStateFailedExchange, HC_E_HOST_REFUSED);
        } else if (phase_ == kPhaseResponseAccepted && Matches(result)) {
            phase_ = kPhaseIdle;
            state_ = kStateDone;
        }
    }
}

// Cancel, like the Retransmit, other and time-out messages below, has no effect on the exchange:
// the handle deletes it, and state and phase stay.
void Transaction::OnCancel(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle dropped(message);
}

// Reopens an exchange that is no longer waiting by sending the given message itself. The phase is
// left alone: the host's Answer moves it to request sent, and only then can OnResponse accept a
// response.
void Transaction::OnQuery(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle owned(message);
    if (!owned) return;
    bool accept =
        Matches(*owned) && phase_ != kPhaseRequestSent && phase_ != kPhaseResponseAccepted;
    if (!accept) return;
    state_ = kStateBusy;
    retransmitted_ = 1;
    result_ = 0;
    count = kTimerInterval;
    Send(owned.Get());
}

void Transaction::OnAnswer(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle owned(message);
    // An idle phase is let through because OnQuery leaves it so. Once a response is accepted, a
    // late Answer no longer matters.
    if (!owned || !request_ || phase_ == kPhaseResponseAccepted || owned->Type() != kTypeAnswer) {
        return;
    }
    if (!Matches(*owned)) {
        Fail(kStateFailedExchange, HC_E_PROTOCOL);
        SendSequenceMismatch();
        return;
    }
    int32_t answer = static_cast<const Answer&>(*owned).AnswerValue();
    // The value has been read out, so the Answer can go before a reply is built or the request is
    // sent.
    owned.Reset();
    switch (answer) {
        case kAnswerRetransmit:
        case kAnswerRetransmit2:
            count = kTimerInterval;
            phase_ = kPhaseRequestSent;
            SendReply(kTypeRetransmit);
            return;
        // The host wants the whole request anew, so the Result for its response is 1000 again, not
        // 1005.
        case kAnswerResend:
            // Settings first: the request may move its file again inside the send.
            retransmitted_ = 0;
            count = kTimerInterval;
            phase_ = kPhaseRequestSent;
            Send(request_.Get());
            return;
        case kAnswerWait:
            // count runs on from the Query, so waiting does not lengthen the interval.
            phase_ = kPhaseRequestSent;
            return;
        default:
            // Stopped because a later firing in the idle phase could overwrite this outcome with
            // HC_E_TIMEOUT.
            count = -1;
            Fail(kStateFailedExchange, HC_E_PROTOCOL);
            return;
    }
}

void Transaction::SendSequenceMismatch() {
    MessageHandle reply(NewReply(kTypeResult, *request_));
    if (!reply) return;
    hl::Result& result = static_cast<hl::Result&>(*reply);
    result.SetResultValue(kResultSequenceMismatch);
    result.SetRequestCode(request_->Code());
    result.SetError(HC_E_SEQUENCE);
    result.SetDetail(kSequenceMismatchDetail);
    Send(reply.Get());
}

void Transaction::OnRetransmit(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle dropped(message);
}

void Transaction::OnTimeSetting(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle owned(message);
    // The clock is set only in reply to a TimeSetting sent by SendControl; at other times the
    // message is dropped.
    if (!owned || phase_ != kPhaseTimeSettingSent || owned->Type() != kTypeTimeSetting) return;
    QxDate date{};
    QxTime time{};
    static_cast<const TimeSetting&>(*owned).GetDateTime(&date, &time);
    qxSetLocalTime(&date, &time);
    phase_ = kPhaseIdle;
    state_ = kStateDone;
}

void Transaction::OnOther(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle dropped(message);
}

void Transaction::OnTimeout(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle dropped(message);
}

void Transaction::OnFileResult(Connection* connection, int32_t code) {
    (void)connection;
    int32_t result = 0;
    switch (code) {
        case kFileSendFailed:
            result = HC_E_FILE_SEND;
            break;
        case kFileReceiveDropped:
            result = HC_E_FILE_RECV;
            break;
        case kFileNotFound:
            result = HC_E_FILE_NOT_FOUND;
            break;
        // Codes other than the three failures leave phase, state and count alone, so the exchange
        // goes on waiting for its response.
        default:
            // The file has gone: a later sending of the request moves none.
            if (request_ && request_->Type() == kTypeRequest) {
                static_cast<DataMessage&>(*request_).DropFileInfo();
            }
            return;
    }
    // The handler that sent the request has already started count, so it is stopped here for the
    // failure to stand.
    count = -1;
    Fail(kStateFailedExchange, result);
}

// The message is not kept as request_, so the timer has nothing to ask about or send again.
void Transaction::SendControl(Connection* connection, Message* message) {
    (void)connection;
    MessageHandle owned(message);
    if (!owned) return;
    phase_ = kPhaseTimeSettingSent;
    state_ = kStateBusy;
    count = kTimerInterval;
    Send(owned.Get());
}

// --------------------------------------------------------------- timer

void Transaction::OnTimer() {
    // count is not set again here, so without a limit the timer sends no Query and repeats no
    // Result.
    if (remaining_ == kNoTimeLimit) return;
    switch (phase_) {
        case kPhaseIdle:
            // One way here is a Query from OnQuery left without an Answer for 3 ticks; that ends
            // the exchange whatever is left in remaining_.
            result_ = HC_E_TIMEOUT;
            state_ = kStateFailedTime;
            return;
        case kPhaseRequestSent:
            // With 10 seconds and nothing arriving, firings at ticks 3, 6 and 9 leave 7, 4 and 1
            // and each send a Query; the last sets count to 1, so tick 10 gives up.
            remaining_ -= kTimerInterval;
            if (remaining_ > 0) {
                // Phase 1 shortens the last interval to what is left.
                count = remaining_ > kTimerInterval ? kTimerInterval : remaining_;
                SendReply(kTypeQuery);
                return;
            }
            // Fail keeps request_, so the Timeout message can still be built from it and a later
            // OnQuery can match it.
            Fail(kStateFailedTime, HC_E_TIMEOUT);
            SendReply(kTypeTimeout);
            return;
        case kPhaseResponseAccepted:
            remaining_ -= kTimerInterval;
            if (remaining_ > 0) {
                // The interval is not shortened here: with 7 left, the Result is repeated after 3
                // and 6 ticks and the exchange fails after 9.
                count = kTimerInterval;
                SendAcceptResult();
                return;
            }
            if (request_) {
                HL_TRACE("TimeOut\t[%d][%d][%8x]\r\n", static_cast<int32_t>(request_->Sequence()),
                         static_cast<int32_t>(request_->Code()), OwnAddress());
            }
            Fail(kStateFailedTime, HC_E_TIMEOUT);
            SendReply(kTypeTimeout);
            return;
        case kPhaseTimeSettingSent:
            // The opening exchange gets a single interval of 3 ticks, without a repeat.
            Fail(kStateFailedTime, HC_E_TIMEOUT);
            return;
    }
}

}  // namespace hl
