// The exchange state machine over the real file connection, whose socket
// records what goes on the wire; the timer is driven by TimerList ticks.
#include "engine/transaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/trace_log.h"
#include "engine/timer_list.h"
#include "hostlink.h"
#include "message_test_support.h"
#include "payload_test_support.h"
#include "platform/fake/fake_platform.h"
#include "protocol/control_messages.h"
#include "protocol/data_messages.h"
#include "protocol/message_factory.h"
#include "protocol/message_pool.h"
#include "protocol/sequence.h"
#include "transport/adapter.h"
#include "transport/file_connection.h"

namespace {

using hl::Message;

const char kLog[] = "__reqlog.l0g";

struct Sent {
    int tick;
    uint16_t type;
    uint16_t code;
    uint32_t sequence;
    int32_t result;  // the Result fields, 0 for other types
    uint32_t requestCode;
    int32_t error;
    int32_t detail;
};

// The host side of the socket: takes every byte at once and rebuilds the
// messages from them, so a test sees exactly what went on the wire. With
// `duringSend` the test acts inside the send of a message, as a file
// transfer or another event raised there would.
class RecordingAdapter : public hl::Adapter {
public:
    std::vector<Sent> sent;
    const int* clock = nullptr;
    std::function<void(uint16_t type)> duringSend;

    int32_t Send(const uint8_t* buf, uint32_t len) override {
        stream.insert(stream.end(), buf, buf + len);
        while (TakeMessage()) {
        }
        return static_cast<int32_t>(len);
    }

    // (tick, type) of every message sent, in order.
    std::vector<std::pair<int, uint16_t>> Timeline() const {
        std::vector<std::pair<int, uint16_t>> out;
        for (const Sent& s : sent) out.emplace_back(s.tick, s.type);
        return out;
    }

private:
    bool TakeMessage() {
        if (stream.size() < hl::kHeaderSize) return false;
        Message* m = hl::ParseMessage(stream.data(), hl::kHeaderSize);
        if (m == nullptr) {
            ADD_FAILURE() << "unreadable header on the wire";
            stream.clear();
            return false;
        }
        uint32_t size = m->Size();
        if (stream.size() < size) {
            hl::DeleteMessage(m);
            return false;
        }
        if (size > hl::kHeaderSize) {
            EXPECT_EQ(m->Unpack(stream.data() + hl::kHeaderSize, size - hl::kHeaderSize), 1);
        }
        stream.erase(stream.begin(), stream.begin() + size);
        Sent s{clock ? *clock : 0, m->Type(), m->Code(), m->Sequence(), 0, 0, 0, 0};
        if (m->Type() == hl::kTypeResult) {
            const auto& r = static_cast<const hl::Result&>(*m);
            s.result = r.ResultValue();
            s.requestCode = r.RequestCode();
            s.error = r.Error();
            s.detail = r.Detail();
        }
        hl::DeleteMessage(m);
        sent.push_back(s);
        if (duringSend) duringSend(s.type);
        return true;
    }

    std::vector<uint8_t> stream;
};

constexpr uint16_t kRequest = hl::kTypeRequest;
constexpr uint16_t kResult = hl::kTypeResult;
constexpr uint16_t kQuery = hl::kTypeQuery;
constexpr uint16_t kTimeout = hl::kTypeTimeout;
constexpr uint16_t kRetransmit = hl::kTypeRetransmit;
constexpr uint16_t kTimeSetting = hl::kTypeTimeSetting;

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        hl::TraceResetForTest();
        fake::Reset();
        hl::SetSequenceForTest(0);
        poolBefore = hl::MessagePool::InUse();
        ASSERT_EQ(hl::TimerList::Instance().Count(), 0) << "another timer is registered";
        tx = std::make_unique<hl::Transaction>();
        ASSERT_EQ(hl::TimerList::Instance().Count(), 1);
        conn.emplace();
        conn->Attach(&wire);
        conn->SetOwner(tx.get());
        conn->SetOwnAddress(0x0a000105);
        conn->SetFileTimeout(30);
        wire.clock = &now;
        tx->AttachConnection(&*conn);
    }
    void TearDown() override {
        tx.reset();
        conn.reset();
        EXPECT_EQ(hl::TimerList::Instance().Count(), 0);
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore) << "message slots leaked";
        hl::TraceResetForTest();
    }

    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            ++now;
            hl::TimerList::Instance().Tick();
        }
    }

    // Connected, then a request of `code` handed over as the client does.
    void Start(uint16_t code = 1, int32_t timeout = 7) {
        tx->SetRemaining(timeout);
        tx->SetState(hl::kStateConnecting);
        tx->OnConnect(0);
        Message* request = hl::NewMessage(kRequest, code, -1);
        ASSERT_NE(request, nullptr);
        tx->OnRequest(nullptr, request);
    }
    uint32_t Seq() const { return tx->HeldRequest()->Sequence(); }

    // Host messages, delivered the way the connection delivers them.
    void Deliver(Message* m) {
        ASSERT_NE(m, nullptr);
        m->Arrival(*tx, &*conn);
    }
    void HostResponse(uint32_t sequence, uint16_t code = 1) {
        Deliver(hl::NewMessage(hl::kTypeResponse, code, static_cast<int32_t>(sequence)));
    }
    void HostResult(uint32_t sequence, int32_t error = 0) {
        Message* m = hl::NewMessage(kResult, 1, static_cast<int32_t>(sequence));
        static_cast<hl::Result*>(m)->SetError(error);
        Deliver(m);
    }
    void HostAnswer(uint32_t sequence, int32_t value) {
        Message* m = hl::NewMessage(hl::kTypeAnswer, 1, static_cast<int32_t>(sequence));
        static_cast<hl::Answer*>(m)->SetAnswerValue(value);
        Deliver(m);
    }
    void HostTimeSetting(QxDate date, QxTime time) {
        Message* m = hl::NewMessage(kTimeSetting, 0, 1);
        static_cast<hl::TimeSetting*>(m)->SetDateTime(date, time);
        Deliver(m);
    }

    void ExpectEnd(hl::TransactionState state, int32_t result) {
        EXPECT_EQ(tx->State(), state);
        EXPECT_EQ(tx->ResultCode(), result);
        EXPECT_EQ(tx->Phase(), hl::kPhaseIdle);
    }

    using Timeline = std::vector<std::pair<int, uint16_t>>;

    RecordingAdapter wire;
    std::unique_ptr<hl::Transaction> tx;
    // In place: connections give nothing back to a heap when deleted.
    std::optional<hl::FileConnection> conn;
    int now = 0;
    uint32_t poolBefore = 0;
};

// ------------------------------------------------------------ the timer

TEST_F(TransactionTest, SilentHostGetsQueriesUntilTheBudgetIsUsed) {
    struct Case {
        int32_t timeout;
        Timeline expected;
    };
    const Case cases[] = {
        {7, {{0, kRequest}, {3, kQuery}, {6, kQuery}, {7, kTimeout}}},
        {3, {{0, kRequest}, {3, kTimeout}}},
        {2, {{0, kRequest}, {3, kTimeout}}},
        {1, {{0, kRequest}, {3, kTimeout}}},
        {10, {{0, kRequest}, {3, kQuery}, {6, kQuery}, {9, kQuery}, {10, kTimeout}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        wire.sent.clear();
        now = 0;
        Start(1, c.timeout);
        Tick(12);
        EXPECT_EQ(wire.Timeline(), c.expected);
        ExpectEnd(hl::kStateFailedTime, HC_E_TIMEOUT);
        for (const Sent& s : wire.sent) EXPECT_EQ(s.sequence, Seq());
    }
}

TEST_F(TransactionTest, ResponseThenSilenceRepeatsResultAndTimesOutAtTickNine) {
    fake::PutFile(kLog, "");
    Start(1, 7);
    Tick(1);
    HostResponse(Seq());
    EXPECT_EQ(tx->Phase(), hl::kPhaseResponseAccepted);
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    Tick(7);
    EXPECT_EQ(tx->State(), hl::kStateBusy) << "still waiting at tick 8";
    Tick(1);
    EXPECT_EQ(wire.Timeline(),
              (Timeline{{0, kRequest}, {1, kResult}, {3, kResult}, {6, kResult}, {9, kTimeout}}));
    for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(wire.sent[i].result, hl::kResultAccepted);
    ExpectEnd(hl::kStateFailedTime, HC_E_TIMEOUT);
    std::string line = "TimeOut\t[" + std::to_string(Seq()) + "][1][ a000105]\r\n";
    EXPECT_NE(fake::FileText(kLog).find(line), std::string::npos) << fake::FileText(kLog);
}

TEST_F(TransactionTest, WithoutTimeLimitTheTimerHasNoEffect) {
    Start(1, hl::kNoTimeLimit);
    Tick(10);
    EXPECT_EQ(wire.Timeline(), (Timeline{{0, kRequest}}));
    EXPECT_EQ(tx->State(), hl::kStateBusy);
}

// -------------------------------------------------------- whole exchanges

TEST_F(TransactionTest, ResponseAndMatchingHostResultCompleteTheExchange) {
    Start(5, 7);
    HostResponse(Seq(), 5);
    HostResult(Seq());
    ExpectEnd(hl::kStateDone, 0);
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[1].type, kResult);
    EXPECT_EQ(wire.sent[1].result, hl::kResultAccepted);
    EXPECT_EQ(wire.sent[1].code, 5);
    EXPECT_EQ(wire.sent[1].sequence, Seq());
    ASSERT_NE(tx->HeldResponse(), nullptr);
    EXPECT_EQ(tx->HeldResponse()->Code(), 5);
}

TEST_F(TransactionTest, ResponseWithAnotherSequenceIsDropped) {
    Start();
    HostResponse(Seq() + 1);
    EXPECT_EQ(tx->HeldResponse(), nullptr);
    EXPECT_EQ(tx->Phase(), hl::kPhaseRequestSent);
    EXPECT_EQ(wire.sent.size(), 1u);
}

TEST_F(TransactionTest, SecondResponseReplacesTheFirstAndIsAnsweredAgain) {
    Start();
    HostResponse(Seq());
    HostResponse(Seq());
    EXPECT_NE(tx->HeldResponse(), nullptr);
    EXPECT_EQ(wire.Timeline(), (Timeline{{0, kRequest}, {0, kResult}, {0, kResult}}));
    // The first response is freed: the pool check in TearDown sees a leak.
}

TEST_F(TransactionTest, HostResultInResponsePhaseNeedsTheRequestSequence) {
    Start();
    HostResponse(Seq());
    HostResult(Seq() + 1);
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    EXPECT_EQ(tx->Phase(), hl::kPhaseResponseAccepted);
    HostResult(Seq() + 1, hl::kHostRefusal);  // a refusal after the response: ignored
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    HostResult(Seq());
    ExpectEnd(hl::kStateDone, 0);
}

TEST_F(TransactionTest, HostRefusalBeforeTheResponseEndsTheExchange) {
    Start();
    HostResult(Seq() + 7, 5);  // another error before the response: nothing changes
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    HostResult(Seq() + 7, hl::kHostRefusal);  // any sequence
    ExpectEnd(hl::kStateFailedExchange, HC_E_HOST_REFUSED);
}

TEST_F(TransactionTest, RequestWhileAnExchangeRunsIsDropped) {
    Start();
    Message* held = tx->HeldRequest();
    tx->OnRequest(nullptr, hl::NewMessage(kRequest, 2, -1));
    EXPECT_EQ(tx->HeldRequest(), held);
    EXPECT_EQ(wire.sent.size(), 1u);
}

TEST_F(TransactionTest, ConnectionOutcome) {
    tx->OnConnect(0);
    EXPECT_EQ(tx->State(), hl::kStateConnected);
    tx->OnConnect(4);
    EXPECT_EQ(tx->State(), hl::kStateFailedTime);
    EXPECT_EQ(tx->ResultCode(), HC_E_TIMEOUT);
}

TEST_F(TransactionTest, OtherArrivalsAreDeletedWithoutEffect) {
    Start();
    for (uint16_t type : {uint16_t{hl::kTypeCancel}, kRetransmit, kTimeout}) {
        Deliver(hl::NewMessage(type, 1, static_cast<int32_t>(Seq())));
    }
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    EXPECT_EQ(tx->Phase(), hl::kPhaseRequestSent);
    EXPECT_EQ(wire.sent.size(), 1u);
}

// --------------------------------------------------------------- Answer

TEST_F(TransactionTest, AnswerWithMatchingSequence) {
    struct Case {
        int32_t answer;
        std::vector<uint16_t> sent;  // after the request
        hl::TransactionState state;
        int32_t result;
        hl::TransactionPhase phase;
        int32_t count;
    };
    const Case cases[] = {
        {hl::kAnswerWait, {}, hl::kStateBusy, 0, hl::kPhaseRequestSent, 2},
        {hl::kAnswerRetransmit, {kRetransmit}, hl::kStateBusy, 0, hl::kPhaseRequestSent, 3},
        {hl::kAnswerRetransmit2, {kRetransmit}, hl::kStateBusy, 0, hl::kPhaseRequestSent, 3},
        {hl::kAnswerResend, {kRequest}, hl::kStateBusy, 0, hl::kPhaseRequestSent, 3},
        {7, {}, hl::kStateFailedExchange, HC_E_PROTOCOL, hl::kPhaseIdle, -1},
        {-2, {}, hl::kStateFailedExchange, HC_E_PROTOCOL, hl::kPhaseIdle, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        wire.sent.clear();
        tx->OnConnect(0);
        Start();
        Tick(1);
        HostAnswer(Seq(), c.answer);
        std::vector<uint16_t> after;
        for (size_t i = 1; i < wire.sent.size(); ++i) {
            after.push_back(wire.sent[i].type);
            EXPECT_EQ(wire.sent[i].sequence, Seq());
        }
        EXPECT_EQ(after, c.sent);
        EXPECT_EQ(tx->State(), c.state);
        EXPECT_EQ(tx->ResultCode(), c.result);
        EXPECT_EQ(tx->Phase(), c.phase);
        EXPECT_EQ(tx->count, c.count);
        tx->count = -1;
    }
}

TEST_F(TransactionTest, AnswerWaitKeepsTheTimerSoTheNextFiringQueries) {
    Start();
    Tick(1);
    HostAnswer(Seq(), hl::kAnswerWait);
    Tick(2);
    EXPECT_EQ(wire.Timeline(), (Timeline{{0, kRequest}, {3, kQuery}}));
}

TEST_F(TransactionTest, AnswerWithAnotherSequenceIsReportedToTheHost) {
    Start(7);
    HostAnswer(Seq() + 1, hl::kAnswerWait);
    ASSERT_EQ(wire.sent.size(), 2u);
    const Sent& r = wire.sent[1];
    EXPECT_EQ(r.type, kResult);
    EXPECT_EQ(r.sequence, Seq());
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.result, hl::kResultSequenceMismatch);
    EXPECT_EQ(r.requestCode, 7u);
    EXPECT_EQ(r.error, HC_E_SEQUENCE);
    EXPECT_EQ(r.detail, hl::kSequenceMismatchDetail);
    ExpectEnd(hl::kStateFailedExchange, HC_E_PROTOCOL);
}

TEST_F(TransactionTest, AnswerIsIgnoredWithoutRequestOrAfterTheResponse) {
    HostAnswer(1, 7);
    EXPECT_EQ(tx->State(), hl::kStateConnecting);
    Start();
    HostResponse(Seq());
    HostAnswer(Seq(), 7);
    HostAnswer(Seq() + 1, 1);
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    EXPECT_EQ(tx->Phase(), hl::kPhaseResponseAccepted);
    EXPECT_EQ(wire.sent.size(), 2u);
}

// ------------------------------------------------------- retransmission

TEST_F(TransactionTest, QueryAfterTheExchangeMarksTheRetransmission) {
    Start();
    HostResponse(Seq());
    HostResult(Seq());
    ASSERT_EQ(tx->State(), hl::kStateDone);
    wire.sent.clear();

    tx->OnQuery(nullptr, hl::NewReply(kQuery, *tx->HeldRequest()));
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    EXPECT_EQ(tx->Retransmitted(), 1);
    EXPECT_EQ(tx->Phase(), hl::kPhaseIdle);
    EXPECT_EQ(tx->count, 3);
    HostAnswer(Seq(), hl::kAnswerWait);
    HostResponse(Seq());
    Tick(3);
    ASSERT_EQ(wire.Timeline(), (Timeline{{0, kQuery}, {0, kResult}, {3, kResult}}));
    EXPECT_EQ(wire.sent[0].sequence, Seq());
    EXPECT_EQ(wire.sent[1].result, hl::kResultAcceptedAfterRetransmit);
    EXPECT_EQ(wire.sent[2].result, hl::kResultAcceptedAfterRetransmit);
    HostResult(Seq());
    ExpectEnd(hl::kStateDone, 0);
}

TEST_F(TransactionTest, ResendAnswerClearsTheRetransmissionMark) {
    Start();
    tx->OnConnect(0);
    tx->OnQuery(nullptr, hl::NewReply(kQuery, *tx->HeldRequest()));
    HostAnswer(Seq(), hl::kAnswerResend);
    EXPECT_EQ(tx->Retransmitted(), 0);
    HostResponse(Seq());
    ASSERT_EQ(wire.sent.back().type, kResult);
    EXPECT_EQ(wire.sent.back().result, hl::kResultAccepted);
}

TEST_F(TransactionTest, QueryIsRefusedWhileTheRequestIsOutstanding) {
    Start();
    tx->OnQuery(nullptr, hl::NewReply(kQuery, *tx->HeldRequest()));
    HostResponse(Seq());
    tx->OnQuery(nullptr, hl::NewReply(kQuery, *tx->HeldRequest()));
    EXPECT_EQ(wire.Timeline(), (Timeline{{0, kRequest}, {0, kResult}}));
    EXPECT_EQ(tx->Retransmitted(), 0);
}

TEST_F(TransactionTest, RetransmissionWithoutAnswerDropsTheResponseAndTimesOut) {
    Start();
    HostResponse(Seq());
    HostResult(Seq());
    wire.sent.clear();
    tx->OnQuery(nullptr, hl::NewReply(kQuery, *tx->HeldRequest()));
    HostResponse(Seq());  // phase 0: not accepted
    EXPECT_EQ(wire.Timeline(), (Timeline{{0, kQuery}}));
    Tick(3);
    ExpectEnd(hl::kStateFailedTime, HC_E_TIMEOUT);
}

// ----------------------------------------------------- opening exchange

TEST_F(TransactionTest, TimeSettingSetsTheClockOnlyAfterOurs) {
    tx->SetRemaining(7);
    tx->OnConnect(0);
    HostTimeSetting({2030, 1, 2}, {3, 4, 5});  // phase 0: ignored
    EXPECT_EQ(fake::Count("qxSetLocalTime"), 0);
    EXPECT_EQ(tx->State(), hl::kStateConnected);

    tx->SendControl(nullptr, hl::NewMessage(kTimeSetting, 0, -1));
    EXPECT_EQ(wire.Timeline(), (Timeline{{0, kTimeSetting}}));
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    EXPECT_EQ(tx->Phase(), hl::kPhaseTimeSettingSent);
    HostTimeSetting({2030, 1, 2}, {3, 4, 5});
    ExpectEnd(hl::kStateDone, 0);
    ASSERT_EQ(fake::Count("qxSetLocalTime"), 1);
    EXPECT_EQ(fake::GetState().date.year, 2030);
    EXPECT_EQ(fake::GetState().date.day, 2);
    EXPECT_EQ(fake::GetState().time.second, 5);
}

TEST_F(TransactionTest, TimeSettingWithoutReplyFailsAfterOneIntervalWhateverTheBudget) {
    tx->SetRemaining(100);
    tx->OnConnect(0);
    tx->SendControl(nullptr, hl::NewMessage(kTimeSetting, 0, -1));
    Tick(2);
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    Tick(1);
    ExpectEnd(hl::kStateFailedTime, HC_E_TIMEOUT);
    EXPECT_EQ(wire.sent.size(), 1u);
}

// ------------------------------------------------------- file results

TEST_F(TransactionTest, FileFailuresEndTheExchange) {
    const std::pair<int32_t, int32_t> cases[] = {
        {hl::kFileSendFailed, HC_E_FILE_SEND},
        {hl::kFileReceiveDropped, HC_E_FILE_RECV},
        {hl::kFileNotFound, HC_E_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        tx->OnConnect(0);
        Start();
        HostResponse(Seq());
        tx->OnFileResult(&*conn, c.first);
        ExpectEnd(hl::kStateFailedExchange, c.second);
        EXPECT_EQ(tx->count, -1);
    }
}

// A code-30 request whose file-info section names a file.
Message* RequestWithFile(uint16_t code) {
    using namespace payload_test;
    Bytes wire = Wire({1, 2, 3, 4}, FileInfoSection(5001, "\\dir", "up.dat", ""));
    std::vector<uint8_t> bytes =
        Concat(Header(kRequest, code, static_cast<uint32_t>(12 + wire.size()), 0), wire);
    Message* m = hl::ParseMessage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (m != nullptr) m->SetSequence(hl::NextSequence());
    return m;
}

bool NamesFile(Message& m) {
    hl::FileInfo info{};
    return m.GetFileInfo(info) == 1;
}

TEST_F(TransactionTest, SuccessfulFileResultDropsTheRequestsFileInfoOnly) {
    tx->SetRemaining(7);
    tx->OnConnect(0);
    Message* request = RequestWithFile(30);
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(NamesFile(*request));
    tx->OnRequest(nullptr, request);
    tx->OnFileResult(&*conn, hl::kFileSent);
    EXPECT_FALSE(NamesFile(*tx->HeldRequest()));
    EXPECT_EQ(tx->State(), hl::kStateBusy);
    EXPECT_EQ(tx->Phase(), hl::kPhaseRequestSent);
    EXPECT_EQ(tx->count, 3);
}

// A file transfer runs inside the send of a request that names a file; its
// outcome must survive the handler that sent the request.
TEST_F(TransactionTest, FileResultRaisedInsideTheSendStands) {
    struct Case {
        int32_t commWait;  // outcome of the transfer in the terminal library
        hl::TransactionState state;
        int32_t result;
    };
    const Case cases[] = {
        {-1, hl::kStateFailedExchange, HC_E_FILE_SEND},
        {QXCOMM_TIMEOUT, hl::kStateFailedExchange, HC_E_FILE_SEND},
        {QXCOMM_FILENOTFOUND, hl::kStateFailedExchange, HC_E_FILE_NOT_FOUND},
        {0, hl::kStateBusy, 0},
    };
    for (uint16_t code : {uint16_t{30}, uint16_t{40}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(code) + " " + std::to_string(c.commWait));
            fake::Script("qxCommWait", {c.commWait});
            tx->SetRemaining(7);
            tx->OnConnect(0);
            Message* request = RequestWithFile(code);
            ASSERT_NE(request, nullptr);
            tx->OnRequest(nullptr, request);
            EXPECT_EQ(tx->State(), c.state);
            EXPECT_EQ(tx->ResultCode(), c.result);
            EXPECT_EQ(tx->count, c.result == 0 ? 3 : -1);
            EXPECT_EQ(tx->Phase(), c.result == 0 ? hl::kPhaseRequestSent : hl::kPhaseIdle);
            EXPECT_EQ(NamesFile(*tx->HeldRequest()), c.result != 0);
            tx->count = -1;
        }
    }
    EXPECT_EQ(fake::Count("qxCommListen"), 8);
}

TEST_F(TransactionTest, FileResultInsideTheResendStands) {
    Start(40);
    wire.duringSend = [this](uint16_t type) {
        if (type == kRequest) tx->OnFileResult(&*conn, hl::kFileSendFailed);
    };
    HostAnswer(Seq(), hl::kAnswerResend);
    ExpectEnd(hl::kStateFailedExchange, HC_E_FILE_SEND);
    EXPECT_EQ(tx->count, -1);
    Tick(6);
    EXPECT_EQ(tx->ResultCode(), HC_E_FILE_SEND) << "no firing after the exchange ended";
}

// Events raised inside any other send are not overwritten either.
TEST_F(TransactionTest, EventsInsideControlSendsStand) {
    wire.duringSend = [this](uint16_t type) {
        if (type != kRequest) tx->OnFileResult(&*conn, hl::kFileReceiveDropped);
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"response", [&] { HostResponse(Seq()); }},
        {"retransmit answer", [&] { HostAnswer(Seq(), hl::kAnswerRetransmit); }},
        {"mismatched answer", [&] { HostAnswer(Seq() + 1, 1); }},
        {"query firing", [&] { Tick(3); }},
        {"query",
         [&] {
             tx->OnConnect(0);
             tx->OnQuery(nullptr, hl::NewReply(kQuery, *tx->HeldRequest()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tx->OnConnect(0);
        Start();
        c.act();
        ExpectEnd(hl::kStateFailedExchange, HC_E_FILE_RECV);
        EXPECT_EQ(tx->count, -1);
    }
    tx->OnConnect(0);
    tx->SendControl(nullptr, hl::NewMessage(kTimeSetting, 0, -1));
    ExpectEnd(hl::kStateFailedExchange, HC_E_FILE_RECV);
}

}  // namespace
