// The client against a scripted host on the fake terminal's socket.
#include "engine/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostlink.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"
#include "protocol/control_messages.h"
#include "protocol/message_factory.h"
#include "protocol/message_pool.h"
#include "scripted_host.h"
#include "transport_test_support.h"

namespace {

using hostsim::Seen;

constexpr uint16_t kRequest = hl::kTypeRequest;
constexpr uint16_t kResult = hl::kTypeResult;
constexpr uint16_t kQuery = hl::kTypeQuery;

// Adds nothing to the shared fixture but a suite name and a base for ClientOnFakeAdapterTest,
// whose set-up runs this one first.
class ClientTest : public hostsim::ClientFixture {};

TEST_F(ClientTest, RequestExchangeFillsTheResponseRecordAndDisconnects) {
    OpenQuietly();
    // Zero here means the single open and close counted below belong to RequestSend, not to the
    // earlier Open.
    EXPECT_EQ(fake::Count("qxSocketOpen"), 0);
    ASSERT_EQ(client().RequestSend(1, 5, 7, 30), 0);

    EXPECT_EQ(gResDB.value1, 4711);
    EXPECT_EQ(gResDB.list[0].wordValue, 42);
    EXPECT_STREQ(gResDB.list[0].text, "from the host");
    ASSERT_EQ(host.Types(), (std::vector<uint16_t>{kRequest, kResult}));
    // Request and Result carry the same number, 101, which ties the closing message to the request
    // it answers.
    EXPECT_EQ(host.seen[0].sequence, 101u);
    EXPECT_EQ(host.seen[0].code, 5);
    EXPECT_EQ(host.seen[1].sequence, 101u);
    EXPECT_EQ(host.seen[1].result, 1000);
    EXPECT_EQ(fake::Count("qxSocketOpen"), 1);
    EXPECT_EQ(fake::Count("qxSocketClose"), 1);
    EXPECT_EQ(client().GetConnection().FileTimeout(), 30);
    // Nothing stays pending after a finished exchange. This decides what a later Retransmit does:
    // it then sends a Query instead of the request.
    EXPECT_EQ(client().Pending(), nullptr);
    EXPECT_TRUE(Traced("RequestSend Start\t[101][5][10.0.1.5]"));
    EXPECT_TRUE(Traced("wait result=0"));
    EXPECT_TRUE(Traced("wait end(0)"));
}

TEST_F(ClientTest, RequestThatCannotBeBuiltMakesNoConnectionAndKeepsThePending) {
    OpenQuietly();
    // A message is put in place first, so the test can tell a failed RequestSend that leaves the
    // pending request alone from one that drops it.
    client().PrepareRequest(1, 1);
    hl::Message* pending = client().Pending();
    ASSERT_NE(pending, nullptr);

    EXPECT_EQ(client().RequestSend(1, 99, 7, 30), HC_E_CREATE);  // a code of no kind
    EXPECT_EQ(client().Pending(), pending);

    // No message slot free.
    std::vector<hl::Message*> taken;
    while (hl::Message* m = hl::NewMessage(hl::kTypeCancel, 0, 1)) taken.push_back(m);
    // Code 1 could be built a moment ago, so the only cause of failure here is that the loop above
    // has taken the last slot.
    EXPECT_EQ(client().RequestSend(1, 1, 7, 30), HC_E_CREATE);
    // The pool is shared by the whole process, so the slots have to go back or later tests could
    // build no message.
    for (hl::Message* m : taken) hl::DeleteMessage(m);
    EXPECT_TRUE(Traced("CreateMessage No Memory"));

    EXPECT_EQ(client().Pending(), pending);
    EXPECT_EQ(fake::Count("qxSocketOpen"), 0);
}

TEST_F(ClientTest, PrepareRequestKeepsOnlyTheLastOne) {
    OpenQuietly();
    // Counting from a baseline leaves out messages that were in use before. The count then goes to
    // before + 1 and stays there through the second call, since the new request replaces the old.
    uint32_t before = hl::MessagePool::InUse();
    client().PrepareRequest(1, 1);
    client().PrepareRequest(20, 1);
    ASSERT_NE(client().Pending(), nullptr);
    EXPECT_EQ(client().Pending()->Code(), 20);
    EXPECT_EQ(hl::MessagePool::InUse(), before + 1) << "the first request is deleted";
    // Unlike RequestSend with a bad code, PrepareRequest gives up the held request even when no
    // new one can be built, so the count falls back to the baseline.
    client().PrepareRequest(99, 1);  // cannot be built: nothing is held afterwards
    EXPECT_EQ(client().Pending(), nullptr);
    EXPECT_EQ(hl::MessagePool::InUse(), before);
}

TEST_F(ClientTest, RefusedConnectionKeepsTheRequestForTheRetransmission) {
    OpenQuietly();
    host.refuse = true;
    // The third argument is the connection budget in seconds: 4 gives the four connect attempts
    // counted below.
    EXPECT_EQ(client().RequestSend(1, 3, 4, 30), HC_E_OPEN);
    ASSERT_NE(client().Pending(), nullptr);
    // Read now, because the successful retransmission below leaves no pending message to ask.
    uint32_t sequence = client().Pending()->Sequence();
    EXPECT_TRUE(host.seen.empty());
    EXPECT_EQ(fake::Count("qxSocketConnect"), 4) << "one attempt per second of the budget";

    host.refuse = false;
    // Moves the counter away from the stored number. A request built anew would go out with a
    // number from the new range, so the check below proves that the held message itself is sent.
    hl::SetSequenceForTest(500);
    ASSERT_EQ(client().Retransmit(7, 30), 0);
    ASSERT_EQ(host.Types(), (std::vector<uint16_t>{kRequest, kResult}));
    EXPECT_EQ(host.seen[0].sequence, sequence) << "the number drawn when it was built";
    EXPECT_EQ(host.seen[0].code, 3);
    EXPECT_EQ(client().Pending(), nullptr);
    EXPECT_EQ(gResDB.value1, 4711);
}

TEST_F(ClientTest, ConnectionThatCannotStartFailsAtOnce) {
    OpenQuietly();
    // The first open fails and the second succeeds. RequestSend uses up the first and so never
    // reaches a connect; the Retransmit below gets the second.
    fake::Script("qxSocketOpen", {-1, hostsim::kSocket});
    EXPECT_EQ(client().RequestSend(1, 3, 7, 30), HC_E_OPEN);
    EXPECT_EQ(fake::Count("qxSocketConnect"), 0);
    EXPECT_NE(client().Pending(), nullptr);

    // An attempt that fails after its socket was opened leaves none behind.
    ASSERT_EQ(client().Open("10.0.1.5", "255.255.255.255", 5000, 5001, 0, 7), 0);
    // The Open above, with 0 as its fifth argument, only records addresses. The request from the
    // first attempt is therefore still pending, and the result is HC_E_OPEN, not HC_E_NO_REQUEST.
    EXPECT_EQ(client().Retransmit(7, 30), HC_E_OPEN);
    EXPECT_EQ(client().Adapter().Socket(), -1);
    // One close for two attempts: the first never had a socket to close.
    EXPECT_EQ(fake::Count("qxSocketClose"), 1);
}

// Retransmit has three cases: a pending request is sent again, a finished one is asked about with
// a Query, and with neither the call returns HC_E_NO_REQUEST before touching a socket.
TEST_F(ClientTest, RetransmitWithNothingSentIsRefusedWithoutConnecting) {
    OpenQuietly();
    EXPECT_EQ(client().Retransmit(7, 30), HC_E_NO_REQUEST);
    EXPECT_EQ(fake::Count("qxSocketOpen"), 0);
}

TEST_F(ClientTest, RetransmitAfterTheExchangeQueriesTheLastRequest) {
    OpenQuietly();
    ASSERT_EQ(client().RequestSend(1, 7, 7, 30), 0);
    // Cleared so that the 4711 found below can only come from the second exchange.
    std::memset(&gResDB, 0, sizeof gResDB);
    host.seen.clear();

    ASSERT_EQ(client().Retransmit(7, 30), 0);
    ASSERT_EQ(host.Types(), (std::vector<uint16_t>{kQuery, kResult}));
    // The Query names the finished request by its own number and code, 101 and 7, and draws no new
    // number.
    EXPECT_EQ(host.seen[0].sequence, 101u);
    EXPECT_EQ(host.seen[0].code, 7);
    // The Result after a Query reports 1005, where the one after a plain request reports 1000.
    EXPECT_EQ(host.seen[1].result, 1005);
    EXPECT_EQ(gResDB.value1, 4711);

    // No slot for the Query: nothing runs, and the call says so.
    std::vector<hl::Message*> taken;
    while (hl::Message* m = hl::NewMessage(hl::kTypeCancel, 0, 1)) taken.push_back(m);
    int closes = fake::Count("qxSocketClose");
    EXPECT_EQ(client().Retransmit(7, 30), HC_E_CREATE);
    for (hl::Message* m : taken) hl::DeleteMessage(m);
    // The connection is made before the Query is built, so this failure still has a socket to
    // close. RequestSend builds its message first and opens nothing when that fails.
    EXPECT_EQ(fake::Count("qxSocketClose"), closes + 1);
}

TEST_F(ClientTest, OpenWithoutOptionsRecordsOnly) {
    ASSERT_EQ(client().Open("10.0.1.5", "192.168.0.9", 6000, 6001, 0, 7), 0);
    EXPECT_EQ(fake::Count("qxSocketOpen"), 0);
    EXPECT_TRUE(host.seen.empty());
    EXPECT_STREQ(client().HostText(), "192.168.0.9");
    EXPECT_STREQ(client().OwnText(), "10.0.1.5");
    EXPECT_EQ(client().HostPort(), 6000);
    EXPECT_EQ(client().FilePort(), 6001);
    // Each part of the dotted text fills one byte, the first part highest: 10, 0, 1, 5 become 0a,
    // 00, 01, 05.
    EXPECT_EQ(client().GetConnection().OwnAddress(), 0x0a000105u);
    EXPECT_EQ(client().Adapter().HostPort(), 6000);
}

// A fifth argument of 1 makes Open run an exchange at once. One message from the terminal is
// enough; no Result follows the host's reply.
TEST_F(ClientTest, OpeningExchangeSetsTheClock) {
    ASSERT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 1, 7), 0);
    ASSERT_EQ(host.seen.size(), 1u);
    EXPECT_EQ(host.seen[0].type, hl::kTypeTimeSetting);
    EXPECT_EQ(fake::GetState().date.year, 2031);
    EXPECT_EQ(fake::GetState().time.minute, 7);
    EXPECT_EQ(fake::Count("qxSocketClose"), 1);
}

TEST_F(ClientTest, OpeningExchangeWithoutReplyFails) {
    // The host accepts the connection and the message but says nothing, which gives HC_E_TIMEOUT.
    // The refused connection further down gives HC_E_OPEN, so callers can tell the two apart.
    host.answer = [](hostsim::ScriptedHost&, const Seen&) {};
    EXPECT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 1, 7), HC_E_TIMEOUT);
    EXPECT_EQ(fake::Count("qxSetLocalTime"), 0);
    EXPECT_EQ(fake::Count("qxSocketClose"), 1);

    host.refuse = true;
    EXPECT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 1, 2), HC_E_OPEN);
}

TEST_F(ClientTest, SilentHostEndsTheRequestWithTimeout) {
    OpenQuietly();
    host.answer = [](hostsim::ScriptedHost&, const Seen&) {};
    EXPECT_EQ(client().RequestSend(1, 1, 7, 30), HC_E_TIMEOUT);
    // A silent host is asked twice more with a Query before the client gives up, and the Timeout
    // message tells it so before the socket closes.
    EXPECT_EQ(host.Types(), (std::vector<uint16_t>{kRequest, kQuery, kQuery, hl::kTypeTimeout}));
    EXPECT_TRUE(Traced("wait result=4"));
    EXPECT_TRUE(Traced("wait end(-2019)"));
    EXPECT_EQ(fake::Count("qxSocketClose"), 1);
}

TEST_F(ClientTest, ResponseThatDoesNotDecodeOrCarriesAnotherCode) {
    OpenQuietly();
    // The kind matches that of request code 1, so a check of the kind alone would let this
    // response through; the code itself has to be compared.
    host.responseCode = 2;  // another code of the same kind
    EXPECT_EQ(client().RequestSend(1, 1, 7, 30), HC_E_RESPONSE);
    EXPECT_EQ(gResDB.value1, 0);
    EXPECT_TRUE(Traced("wait end(-2018)"));
}

TEST_F(ClientTest, VersionTwoResponseLandsInTheReceiveBufferOfItsKind) {
    OpenQuietly();
    HcResDB2 record;
    std::memset(&record, 0, sizeof record);
    record.value1 = 77;
    record.count = 1;
    record.list[0].wordValue = 9;
    // The host is given the address of a local, so the record must stay in place until RequestSend
    // returns.
    host.responseRecord = &record;
    host.responseSize = sizeof record;
    std::memset(&gResDB2, 0, sizeof gResDB2);

    ASSERT_EQ(client().RequestSend(2, 4, 7, 30), 0);
    EXPECT_EQ(client().Version(), 2);
    EXPECT_EQ(gResDB2.value1, 77);
    EXPECT_EQ(gResDB2.list[0].wordValue, 9);
    // Compares the whole record, including list entries the response does not count.
    EXPECT_EQ(std::memcmp(&gResDB2, hl::gRecvBufferDB, sizeof gResDB2), 0);
    EXPECT_EQ(gResDB.value1, 0) << "the version-1 record is left alone";
}

// Only a complete decode reaches a version-2 response record; the application
// still reads the previous answer there after HC_E_RESPONSE.
TEST_F(ClientTest, VersionTwoResponseThatDoesNotDecodeLeavesTheRecord) {
    OpenQuietly();
    host.answer = [](hostsim::ScriptedHost& h, const Seen& m) {
        if (m.type != kRequest) return h.DefaultAnswer(m);
        // Ten bytes of body that fit no record of the kind.
        std::vector<uint8_t> wire = {2, 0, 4, 0, 30, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0};
        // Offset 8 holds the sequence number. Using the request's own number makes this an answer
        // to it, so that the body is what gets refused.
        hl::StoreU32(wire.data() + 8, m.sequence);
        // Ten bytes, 0x41 to 0x4A, follow the 20 above and make a message of 30.
        for (uint8_t i = 0; i < 10; ++i) wire.push_back(static_cast<uint8_t>(0x41 + i));
        h.Reply(hl::ParseMessage(wire.data(), static_cast<uint32_t>(wire.size())));
    };
    static HcResDB2 before;
    // A pattern other than zero shows up any write to the record, even one that only clears it.
    std::memset(&gResDB2, 0xA5, sizeof gResDB2);
    std::memcpy(&before, &gResDB2, sizeof before);

    EXPECT_EQ(client().RequestSend(2, 4, 7, 30), HC_E_RESPONSE);
    EXPECT_EQ(std::memcmp(&gResDB2, &before, sizeof before), 0);
}

TEST_F(ClientTest, FileTransferFailureOfTheRequestEndsTheCall) {
    OpenQuietly();
    std::memset(&gReqFTrance, 0, sizeof gReqFTrance);
    std::strcpy(gReqFTrance.directory, "\\data");
    std::strcpy(gReqFTrance.fileName, "up.dat");
    // With the host silent, the error can only come from the file transfer. Without it this
    // exchange would go on to the Query and Timeout messages.
    host.answer = [](hostsim::ScriptedHost&, const Seen&) {};
    fake::Script("qxCommWait", {QXCOMM_FILENOTFOUND});
    EXPECT_EQ(client().RequestSend(1, 30, 7, 30), HC_E_FILE_NOT_FOUND);
    EXPECT_EQ(fake::Count("qxCommListen"), 1);
    EXPECT_EQ(host.Types(), (std::vector<uint16_t>{kRequest}))
        << "the exchange ends with the transfer, not at the time-out";
}

TEST_F(ClientTest, ExchangeThatCouldNeverTimeOutIsNotStarted) {
    // Another timer holds the list's one place when the client is built.
    hl::Client::ResetForTest();
    hltest::TickCounter other;
    ASSERT_EQ(hl::TimerList::Instance().Add(&other), 1);
    // This call builds the client anew after the reset, so it has to come after the other timer
    // has taken the place.
    ASSERT_FALSE(client().GetTransaction().Timed());
    OpenQuietly();
    EXPECT_EQ(client().RequestSend(1, 5, 7, 30), HC_E_OPEN);
    EXPECT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 1, 7), HC_E_OPEN);
    EXPECT_EQ(fake::Count("qxSocketOpen"), 0);
    // Drops the client that has no timer. The other timer is a local and must leave the list
    // before it goes out of scope, or the list would keep a pointer to a dead object.
    hl::Client::ResetForTest();
    hl::TimerList::Instance().Remove(&other);
}

// An adapter with no socket behind it: Connect succeeds, the first pass
// reports the connection up, later passes hand over queued host bytes or
// tick the timer list as an idle second would.
class FakeAdapter : public hl::Adapter {
public:
    // Only notes that the connection is up. The listener hears of it on the next PumpOnce, never
    // from inside Connect.
    int32_t Connect(int32_t) override {
        ++connects;
        reportUp = true;
        return 1;
    }
    int32_t Disconnect() override {
        ++disconnects;
        return 1;
    }
    // The hook runs after the bytes are recorded and before Send returns. What it changes, such as
    // queued host bytes or reportUp, takes effect on a later pass.
    int32_t Send(const uint8_t* buf, uint32_t len) override {
        sent.insert(sent.end(), buf, buf + len);
        if (onSent) onSent(*this);
        return static_cast<int32_t>(len);
    }
    // Hands over at most what is left and returns 0 at the end, so readPos never passes the size
    // of inbound. With 28 bytes queued and room for 20, two calls return 20 and then 8.
    int32_t Recv(uint8_t* buf, uint32_t len) override {
        uint32_t n = std::min<uint32_t>(len, static_cast<uint32_t>(inbound.size() - readPos));
        std::memcpy(buf, inbound.data() + readPos, n);
        readPos += n;
        return static_cast<int32_t>(n);
    }
    // Delivers one event per pass, in a fixed order: connection, then bytes, then time. No tick
    // happens while bytes are unread, so a queued reply cannot lose to the timer.
    void PumpOnce() override {
        ++passes;
        if (reportUp) {
            reportUp = false;
            listener->OnConnect(hl::kConnectUp);
        } else if (readPos < inbound.size()) {
            listener->OnReadable();
        } else {
            hl::TimerList::Instance().Tick();
        }
    }

    bool reportUp = false;
    int connects = 0;
    int disconnects = 0;
    int passes = 0;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> inbound;
    size_t readPos = 0;
    std::function<void(FakeAdapter&)> onSent;
};

class ClientOnFakeAdapterTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        client().UseAdapter(&adapter);
    }
    // A member, not a local of SetUp, because the client goes on using it through the test body.
    FakeAdapter adapter;
};

TEST_F(ClientOnFakeAdapterTest, OpeningExchangeRunsThroughTheAdapterInterface) {
    adapter.onSent = [](FakeAdapter& a) {
        // The host answers the terminal's TimeSetting with its own.
        hl::Message* reply = hl::NewMessage(hl::kTypeTimeSetting, 0, 9);
        ASSERT_NE(reply, nullptr);
        QxDate date{};
        date.year = 2031;
        date.month = 4;
        date.day = 2;
        QxTime time{};
        time.hour = 8;
        time.minute = 7;
        static_cast<hl::TimeSetting*>(reply)->SetDateTime(date, time);
        std::vector<uint8_t> wire = hltest::WireOf(*reply);
        // The wire bytes are a copy by now, so the message slot can be given back before they are
        // queued.
        hl::DeleteMessage(reply);
        a.inbound.insert(a.inbound.end(), wire.begin(), wire.end());
    };
    ASSERT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 1, 7), 0);

    // An assertion that stops the test, since the next line reads the message type from the first
    // two bytes.
    ASSERT_GE(adapter.sent.size(), hl::kHeaderSize);
    EXPECT_EQ(hl::LoadU16(adapter.sent.data()), hl::kTypeTimeSetting);
    EXPECT_EQ(fake::GetState().date.year, 2031);
    EXPECT_EQ(fake::GetState().time.minute, 7);
    EXPECT_EQ(adapter.connects, 1);
    EXPECT_EQ(adapter.disconnects, 1);
    EXPECT_EQ(fake::Count("qxSocketOpen"), 0) << "no socket of its own";
}

// No real time passes, because each idle pass is one tick. The opening exchange ends when its
// timer first fires, while a request sends two Query messages before it gives up.
TEST_F(ClientOnFakeAdapterTest, SilentHostTimesOutOnTheAdaptersTicks) {
    ASSERT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 1, 7), HC_E_TIMEOUT);
    // One pass reports the connection; the exchange timer fires on the third tick.
    EXPECT_EQ(adapter.passes, 1 + hl::kTimerInterval);
    EXPECT_EQ(fake::Count("qxSetLocalTime"), 0);
    EXPECT_EQ(adapter.disconnects, 1);
}

TEST_F(ClientOnFakeAdapterTest, ConnectionMadeAgainMidExchangeEndsItWithTimeout) {
    // The adapter reports a new connection once the terminal's message is
    // out: the exchange stops with no word from the host, which must not
    // read as success.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"opening exchange",
         [this] { return client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 1, 7); }},
        {"request", [this] { return client().RequestSend(1, 5, 7, 30); }},
    };
    // Nothing is queued as a reply, so the pass after a send reports the connection again instead
    // of ticking. The time-out result therefore comes from the new connection, not from the timer.
    adapter.onSent = [](FakeAdapter& a) { a.reportUp = true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 0, 7), 0);
        // Taken after the Open that only records, so the one further disconnect belongs to the
        // call under test.
        int disconnects = adapter.disconnects;
        EXPECT_EQ(c.call(), HC_E_TIMEOUT);
        EXPECT_EQ(adapter.disconnects, disconnects + 1);
    }
    // Neither case may leave a trace of success: the clock is never set and the response record
    // stays empty.
    EXPECT_EQ(fake::Count("qxSetLocalTime"), 0);
    EXPECT_EQ(gResDB.value1, 0);
}

}  // namespace
