// LanAdapter on the fake terminal library: exact call sequences of connecting,
// pumping, sending, receiving and closing.
#include "transport/lan_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/transport_test_support.h"

namespace {

using hltest::Ready;
using Lines = std::vector<std::string>;

// The handle the scripted qxSocketOpen gives out; the adapter shows -1 when it has no socket.
constexpr int32_t kSock = 7;

// Writes what the adapter reports into the same timeline as the library calls, where it appears
// with "> " in front, so a test can check the order of both in one list.
class AdapterEventRecorder : public hl::AdapterListener {
public:
    explicit AdapterEventRecorder(hltest::Timeline* t) : timeline(t) {}
    void OnConnect(int32_t code) override {
        timeline->Mark("OnConnect(" + std::to_string(code) + ")");
    }
    void OnWritable() override { timeline->Mark("OnWritable"); }
    void OnReadable() override {
        timeline->Mark("OnReadable");
        // Without an adapter or a plan the bytes are left where they are, which lets a test look
        // at Waiting after the pass.
        if (from == nullptr || take.empty()) return;
        uint8_t buf[hl::kLookAheadSize];
        // An entry in take must not exceed kLookAheadSize, the size of buf.
        taken.push_back(from->Recv(buf, take.front()));
        take.erase(take.begin());
    }
    hltest::Timeline* timeline;
    // What each OnReadable takes from the adapter, and what it got.
    hl::Adapter* from = nullptr;
    // The sizes to ask for, one per OnReadable. The results in taken may be smaller: asking for 20
    // when 12 are waiting gives 12.
    std::vector<uint32_t> take;
    std::vector<int32_t> taken;
};

// Fixture for an adapter with a scripted select and a counter on the tick target. The Start
// helpers bring the adapter to a known state and then clear the timeline, so that tests can
// compare complete call lists.
class LanAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fresh();
        ticks.count = 1;
        // Added once per test and not in Fresh, which may run many times within one test.
        ASSERT_EQ(hl::TimerList::Instance().Add(&ticks), 1);
    }
    // A clean terminal and adapter; tests with a table of cases start each case with it.
    void Fresh() {
        hltest::FreshTerminal();
        timeline.Clear();
        select.outcomes.clear();
        select.seen.clear();
        select.Install();
        // The active adapter is a global that outlives a case, and Pump works on whichever one it
        // names.
        hl::gActiveAdapter = nullptr;
        ticks.ticks = 0;
        adapter.SetListener(&listener);
        adapter.SetTickTarget(&hl::TimerList::Instance());
        // Init also forgets the socket of an earlier case; with one still set, Connect would
        // refuse. These addresses lead to no bind on the default version, which is what kAttempt
        // expects.
        adapter.Init("10.0.1.1", 5000, "10.0.1.1");
    }
    void TearDown() override {
        // The timer list is a singleton that outlives the fixture, so it must not keep a pointer
        // to the ticks member.
        hl::TimerList::Instance().Remove(&ticks);
        hl::gActiveAdapter = nullptr;
    }

    // Connect with an open that succeeds, then forget the calls made so far.
    void StartConnect(int32_t attempts) {
        fake::Script("qxSocketOpen", {kSock});
        // The connect call gives -1 and Connect still returns 1: the attempt counts as under way,
        // and its outcome is learned in later passes.
        fake::Script("qxSocketConnect", {-1});
        ASSERT_EQ(adapter.Connect(attempts), 1);
        timeline.Clear();
    }
    // Goes through the real steps: a writable select, then a send of zero bytes that succeeds,
    // which is what the adapter takes as proof of a connection.
    void StartConnected() {
        StartConnect(3);
        select.Then({Ready::kWritable});
        fake::Script("qxSocketSend", {0});
        hl::LanAdapter::Pump();
        ASSERT_EQ(adapter.ConnectState(), hl::kConnected);
        timeline.Clear();
        select.outcomes.clear();
        select.seen.clear();
        // Replaces the probe's result, so its 0 is not handed to the test's own sends.
        fake::Script("qxSocketSend", {});
    }

    hltest::Timeline timeline;
    hltest::SelectScript select;
    hltest::TickCounter ticks;
    AdapterEventRecorder listener{&timeline};
    // Declared last and so destroyed first, while the listener it points to still exists.
    hl::LanAdapter adapter;
};

// The calls one connection attempt makes when no bind is due.
const Lines kAttempt = {"qxSocketInetAddr", "qxGetVersionEx", "qxSocketHtons", "qxSocketConnect",
                        "  LanAdapter::subConnect qxSocketConnect=(-1)\r\n"};
// The calls of one select pass; what follows them in a timeline is the adapter's reaction to the
// outcome.
const Lines kSelect = {"  qxSocketSelect start\r\n", "qxSocketSelect", "  qxSocketSelect end\r\n"};
// A failed attempt gives up its socket before the next one.
const Lines kRenew = {"qxSocketClose", "qxSocketOpen"};

// Strings partial call lists together in order, so an expectation can be built from named steps.
Lines Join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(LanAdapterTest, ConnectStartsOneNonBlockingAttempt) {
    fake::Script("qxSocketOpen", {kSock});
    fake::Script("qxSocketConnect", {-1});
    EXPECT_EQ(adapter.Connect(3), 1);
    EXPECT_EQ(timeline.Get(),
              Join({{"  LanAdapter::Connect start(3)\r\n", "qxSocketOpen"}, kAttempt}));
    EXPECT_EQ(adapter.Socket(), kSock);
    EXPECT_EQ(adapter.ConnectState(), hl::kConnecting);
    // The attempt under way still counts; the number goes down when an attempt fails.
    EXPECT_EQ(adapter.AttemptsLeft(), 3);
    // A connecting socket is waited on for writability, which is how the adapter learns that the
    // connection is made.
    EXPECT_EQ(adapter.WaitWritable(), 1u);
    EXPECT_EQ(hl::gActiveAdapter, &adapter);
    const fake::Call* open = hltest::LastCall("qxSocketOpen");
    EXPECT_EQ(open->args, (std::vector<int64_t>{2, 1, 0}));
}

// Connect makes the first attempt and the first two passes make the others, so three passes show
// two renewals and then the code 4 given to the listener.
TEST_F(LanAdapterTest, HostThatNeverAnswersIsTriedThreeTimes) {
    StartConnect(3);
    // The last scripted outcome repeats, so this one entry serves all three passes.
    select.Then({Ready::kNothing});
    for (int i = 0; i < 3; ++i) hl::LanAdapter::Pump();

    const Lines timeout = {"  LanAdapter::SocketProc TimeOut\r\n"};
    EXPECT_EQ(timeline.Get(),
              Join({kSelect,
                    timeout,
                    {"  LanAdapter::SocketProc subConnect1\r\n"},
                    kRenew,
                    kAttempt,
                    kSelect,
                    timeout,
                    {"  LanAdapter::SocketProc subConnect1\r\n"},
                    kRenew,
                    kAttempt,
                    kSelect,
                    timeout,
                    {"  LanAdapter::SocketProc ERROR_TMOUT1\r\n", "> OnConnect(4)"}}));
    // Each pass waited one second for the socket to become writable.
    ASSERT_EQ(select.seen.size(), 3u);
    for (const auto& s : select.seen) {
        EXPECT_EQ(s.timeout.seconds, 1u);
        EXPECT_EQ(s.timeout.microseconds, 0u);
        EXPECT_EQ(s.read.count, 0u);
        EXPECT_TRUE(hltest::InSet(s.write, kSock));
        EXPECT_TRUE(s.errorSetNull);
    }
    // Giving up leaves the socket to the caller's Disconnect; no tick while connecting.
    EXPECT_EQ(adapter.Socket(), kSock);
    // The state does not change either, so a caller learns of the failure from the callback and
    // not from ConnectState.
    EXPECT_EQ(adapter.ConnectState(), hl::kConnecting);
    EXPECT_EQ(ticks.ticks, 0);
}

// Each way an attempt can fail, once with another attempt left and once without.
struct FailureCase {
    const char* name;
    Ready ready;
    Lines detail;  // what the failed pass does before deciding
    // The number that ends both log lines of this path, as in subConnect2 and ERROR_TMOUT2.
    int variant;
};

TEST_F(LanAdapterTest, EachFailureVariantRetriesThenGivesUp) {
    const FailureCase cases[] = {
        {"no answer", Ready::kNothing, {"  LanAdapter::SocketProc TimeOut\r\n"}, 1},
        {"select fails",
         Ready::kFail,
         {"qxSocketGetLastError", "  LanAdapter::SocketProc errcode=10060\r\n", "qxSleep"},
         2},
        {"zero send fails", Ready::kWritable, {"qxSocketSend", "qxSleep"}, 3},
    };
    for (const FailureCase& c : cases) {
        // With two attempts the failed pass opens a new socket; with one it reports the failure
        // instead.
        for (int32_t attempts : {2, 1}) {
            SCOPED_TRACE(std::string(c.name) + " attempts " + std::to_string(attempts));
            // Each combination needs a fresh adapter, because the socket left by the one before
            // would make Connect return 0.
            Fresh();
            fake::GetState().lastSocketError = 10060;
            fake::Script("qxSocketGetLastError", {10060});
            StartConnect(attempts);
            select.Then({c.ready});
            // Reached just in the writable case, where the probe fails; the other two fail before
            // any send.
            fake::Script("qxSocketSend", {-1});
            hl::LanAdapter::Pump();

            std::string v = std::to_string(c.variant);
            Lines expected = Join({kSelect, c.detail});
            if (attempts == 2) {
                expected = Join({expected,
                                 {"  LanAdapter::SocketProc subConnect" + v + "\r\n"},
                                 kRenew,
                                 kAttempt});
            } else {
                expected =
                    Join({expected,
                          {"  LanAdapter::SocketProc ERROR_TMOUT" + v + "\r\n", "> OnConnect(4)"}});
            }
            EXPECT_EQ(timeline.Get(), expected);
            EXPECT_EQ(adapter.AttemptsLeft(), attempts - 1);
            for (const fake::Call* sleep : hltest::CallsNamed("qxSleep")) {
                EXPECT_EQ(sleep->args, (std::vector<int64_t>{10, 0}));
            }
            if (c.variant == 3) {
                const fake::Call* send = hltest::LastCall("qxSocketSend");
                EXPECT_EQ(send->args.at(0), kSock);
                // The probe carries no bytes, so a peer receives nothing from it.
                EXPECT_EQ(send->args.at(2), 0);
            }
        }
    }
}

// Every attempt is a new socket: the old one is closed, the new one is
// connected and waited on, and a host reachable again in a later attempt is
// connected in that attempt.
TEST_F(LanAdapterTest, EachAttemptConnectsANewSocketAndAHealedLinkIsFound) {
    // A different handle for each open shows which socket every later call works on.
    fake::Script("qxSocketOpen", {7, 8, 9});
    fake::Script("qxSocketConnect", {-1});
    ASSERT_EQ(adapter.Connect(5), 1);
    select.Then({Ready::kNothing, Ready::kNothing, Ready::kWritable});
    fake::Script("qxSocketSend", {0});
    for (int i = 0; i < 3; ++i) hl::LanAdapter::Pump();

    EXPECT_EQ(adapter.ConnectState(), hl::kConnected);
    EXPECT_EQ(adapter.Socket(), 9);
    // Two of the five attempts failed. The one that succeeded is not taken off.
    EXPECT_EQ(adapter.AttemptsLeft(), 3);
    std::vector<int64_t> connected, closed;
    for (const fake::Call* c : hltest::CallsNamed("qxSocketConnect"))
        connected.push_back(c->args.at(0));
    for (const fake::Call* c : hltest::CallsNamed("qxSocketClose")) closed.push_back(c->args.at(0));
    EXPECT_EQ(connected, (std::vector<int64_t>{7, 8, 9}));
    // The third socket is the live one and stays open.
    EXPECT_EQ(closed, (std::vector<int64_t>{7, 8}));
    ASSERT_EQ(select.seen.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(hltest::InSet(select.seen[i].write, 7 + i));
    EXPECT_EQ(hltest::LastCall("qxSocketSend")->args.at(0), 9);
    EXPECT_EQ(timeline.Get().back(), "> OnConnect(0)");
}

// A new socket that cannot be had costs its attempt through the failed
// select that follows; a later attempt still connects.
TEST_F(LanAdapterTest, AttemptWithoutANewSocketFailsAndTheNextOneConnects) {
    // The second open fails, so the second attempt has no socket to connect.
    fake::Script("qxSocketOpen", {7, -1, 8});
    fake::Script("qxSocketConnect", {-1});
    fake::Script("qxSocketGetLastError", {10055});
    ASSERT_EQ(adapter.Connect(3), 1);
    timeline.Clear();
    select.Then({Ready::kNothing, Ready::kFail, Ready::kWritable});
    fake::Script("qxSocketSend", {0});

    // This pass closes socket 7 and fails to open another. No qxSocketConnect follows, and no
    // OnConnect either, since an attempt is still left.
    hl::LanAdapter::Pump();
    EXPECT_EQ(
        timeline.Get(),
        Join({kSelect,
              {"  LanAdapter::SocketProc TimeOut\r\n", "  LanAdapter::SocketProc subConnect1\r\n"},
              kRenew,
              {"  LanAdapter::Connect qxSocketOpenError(-1)\r\n", "qxSocketGetLastError",
               "  LanAdapter::Connect qxSocketGetLastError(10055)\r\n"}}));
    EXPECT_EQ(adapter.Socket(), -1);

    timeline.Clear();
    // The first of these passes selects on handle -1, fails and opens socket 8; the second finds
    // that socket writable and connects.
    hl::LanAdapter::Pump();
    hl::LanAdapter::Pump();
    ASSERT_EQ(select.seen.size(), 3u);
    EXPECT_TRUE(hltest::InSet(select.seen[1].write, -1));
    // Three attempts less two failures: the timeout on socket 7 and the select without a socket.
    EXPECT_EQ(adapter.AttemptsLeft(), 1);
    EXPECT_EQ(adapter.Socket(), 8);
    EXPECT_EQ(adapter.ConnectState(), hl::kConnected);
    EXPECT_EQ(timeline.Get().back(), "> OnConnect(0)");
}

TEST_F(LanAdapterTest, CompletedConnectionIsReportedOnceThenWaitsForBytes) {
    StartConnect(3);
    select.Then({Ready::kWritable, Ready::kNothing});
    fake::Script("qxSocketSend", {0});
    hl::LanAdapter::Pump();
    EXPECT_EQ(timeline.Get(), Join({kSelect, {"qxSocketSend", "> OnConnect(0)"}}));
    EXPECT_EQ(adapter.ConnectState(), hl::kConnected);
    // From here on the adapter waits for readability, so a socket that is merely writable does not
    // end the wait.
    EXPECT_EQ(adapter.WaitWritable(), 0u);

    // Connected: the next passes wait for readability only, and an idle second ticks.
    timeline.Clear();
    hl::LanAdapter::Pump();
    hl::LanAdapter::Pump();
    EXPECT_EQ(timeline.Get(), Join({kSelect,
                                    {"  LanAdapter::SocketProc TimeOut\r\n"},
                                    kSelect,
                                    {"  LanAdapter::SocketProc TimeOut\r\n"}}));
    // Each idle pass gives one tick, and the pass that made the connection gave none.
    EXPECT_EQ(ticks.ticks, 2);
    ASSERT_EQ(select.seen.size(), 3u);
    EXPECT_TRUE(hltest::InSet(select.seen[1].read, kSock));
    EXPECT_EQ(select.seen[1].write.count, 0u);
}

TEST_F(LanAdapterTest, BindDependsOnMajorVersionAndOwnText) {
    struct Case {
        int32_t major;
        const char* own;
        bool bind;
    } cases[] = {
        {7, "10.0.1.1", false},
        {6, "10.0.1.1", true},
        {7, "10.0.1.5", true},
        {6, "10.0.1.5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + " " + c.own);
        // Clears the recorded calls as well, so a null from LastCall means that this case made no
        // bind.
        Fresh();
        fake::GetState().osMajorVersion = c.major;
        adapter.Init("10.0.1.1", 5000, c.own);
        fake::Script("qxSocketOpen", {kSock});
        ASSERT_EQ(adapter.Connect(1), 1);

        // The version is asked for in every case, also where no bind follows.
        const fake::Call* version = hltest::LastCall("qxGetVersionEx");
        ASSERT_NE(version, nullptr);
        const fake::Call* bind = hltest::LastCall("qxSocketBind");
        ASSERT_EQ(bind != nullptr, c.bind);
        if (bind != nullptr) {
            int last = std::string(c.own) == "10.0.1.1" ? 1 : 5;
            EXPECT_EQ(bind->args.at(0), kSock);
            EXPECT_EQ(bind->args.at(2), 16);
            // The own address goes in with both port bytes zero, unlike the connect address below,
            // which carries port 5000.
            EXPECT_EQ(bind->bytes,
                      (std::vector<uint8_t>{2, 0, 0, 0, 10, 0, 1, static_cast<uint8_t>(last), 0, 0,
                                            0, 0, 0, 0, 0, 0}));
        }
        // Family, port 5000 and the host address in network byte order.
        const fake::Call* connect = hltest::LastCall("qxSocketConnect");
        EXPECT_EQ(connect->bytes,
                  (std::vector<uint8_t>{2, 0, 0x13, 0x88, 10, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(LanAdapterTest, VersionQueryGetsItsSizedRecord) {
    std::vector<uint8_t> before;
    // Stands in for the library: it notes the size field as the adapter filled it in, then writes
    // the major version into the byte after it.
    fake::SetHook("qxGetVersionEx", [&](fake::CallContext& ctx) {
        auto* rec = static_cast<uint8_t*>(ctx.pointers.at(0));
        before.assign(rec, rec + 4);
        rec[4] = 6;
        return 1;
    });
    fake::Script("qxSocketOpen", {kSock});
    ASSERT_EQ(adapter.Connect(1), 1);
    // The size is in the record before the call, lowest byte first: 0x14 + 0x01 * 256 = 276.
    EXPECT_EQ(before, (std::vector<uint8_t>{0x14, 0x01, 0, 0}));  // 276
    // The 6 written by the hook was read back: with this own address version 7 needs no bind and
    // version 6 does.
    EXPECT_EQ(fake::Count("qxSocketBind"), 1);
}

TEST_F(LanAdapterTest, ConnectFailures) {
    // The socket cannot be created.
    fake::Script("qxSocketOpen", {-5});
    fake::Script("qxSocketGetLastError", {10055});
    EXPECT_EQ(adapter.Connect(3), 0);
    EXPECT_EQ(timeline.Get(),
              (Lines{"  LanAdapter::Connect start(3)\r\n", "qxSocketOpen",
                     "  LanAdapter::Connect qxSocketOpenError(-5)\r\n", "qxSocketGetLastError",
                     "  LanAdapter::Connect qxSocketGetLastError(10055)\r\n"}));
    // The failed open gave -5, but the adapter stores -1, its one mark for no socket.
    EXPECT_EQ(adapter.Socket(), -1);

    // The host text is no address: the new socket stays open for Disconnect.
    timeline.Clear();
    adapter.Init("host.example", 5000, "");
    fake::Script("qxSocketOpen", {kSock});
    // Connect fails after the open, which is why a failed Connect can still leave a socket to
    // close.
    EXPECT_EQ(adapter.Connect(3), 0);
    EXPECT_EQ(timeline.Get(),
              (Lines{"  LanAdapter::Connect start(3)\r\n", "qxSocketOpen", "qxSocketInetAddr"}));
    EXPECT_EQ(adapter.Socket(), kSock);

    // A socket is already open.
    timeline.Clear();
    // The socket left by the step before makes Connect return 0 before it calls the library.
    EXPECT_EQ(adapter.Connect(3), 0);
    EXPECT_EQ(timeline.Get(), (Lines{"  LanAdapter::Connect start(3)\r\n"}));
}

// While a send is blocked, a pass does not select. It sleeps briefly, lets the listener try again,
// and ticks on every tenth pass so that timers keep running.
TEST_F(LanAdapterTest, BlockedSendPassesPauseOfferWritableAndTickEveryTenth) {
    StartConnected();
    fake::Script("qxSocketSend", {-1});
    fake::Script("qxSocketGetLastError", {10035});
    uint8_t data[4] = {1, 2, 3, 4};
    // A would-block gives -1 and sets the wait flag; the other send failures give 0.
    EXPECT_EQ(adapter.Send(data, 4), -1);
    EXPECT_EQ(adapter.WaitWritable(), 1u);
    EXPECT_EQ(timeline.Get(), (Lines{"  LanAdapter::Send start\r\n", "qxSocketSend",
                                     "  LanAdapter::Send end\r\n", "qxSocketGetLastError"}));

    const Lines pass = {"qxSleep", "> OnWritable"};
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        timeline.Clear();
        hl::LanAdapter::Pump();
        Lines expected = pass;
        // Nine passes go by without a tick, and the tenth logs the timeout and ticks once.
        if (i == 10) expected.push_back("  LanAdapter::Pump TimeOut\r\n");
        EXPECT_EQ(timeline.Get(), expected);
        EXPECT_EQ(ticks.ticks, i == 10 ? 1 : 0);
        EXPECT_EQ(hltest::LastCall("qxSleep")->args, (std::vector<int64_t>{1, 0}));
    }
    EXPECT_EQ(hl::gPumpCount, 10);
    EXPECT_TRUE(select.seen.empty());

    // The next send that succeeds ends the blocked passes.
    fake::Script("qxSocketSend", {4});
    EXPECT_EQ(adapter.Send(data, 4), 4);
    // The listener need not do anything more: a successful send takes the flag down itself.
    EXPECT_EQ(adapter.WaitWritable(), 0u);
    timeline.Clear();
    hl::LanAdapter::Pump();
    EXPECT_EQ(timeline.Get(), Join({kSelect, {"  LanAdapter::SocketProc TimeOut\r\n"}}));
}

// Nine blocked passes on each side of a select pass make eighteen. Were the count carried over,
// the first pass of the second group would be the tenth and would tick.
TEST_F(LanAdapterTest, BlockedPassCountRestartsAfterASelectPass) {
    StartConnected();
    fake::Script("qxSocketSend", {-1, 4});
    fake::Script("qxSocketGetLastError", {10035});
    uint8_t data[4] = {};
    ASSERT_EQ(adapter.Send(data, 4), -1);
    for (int i = 0; i < 9; ++i) hl::LanAdapter::Pump();
    // This send succeeds and clears the flag, so the next pass selects.
    ASSERT_EQ(adapter.Send(data, 4), 4);
    hl::LanAdapter::Pump();  // a select pass
    ASSERT_EQ(adapter.Send(data, 4), 4);
    fake::Script("qxSocketSend", {-1});
    ASSERT_EQ(adapter.Send(data, 4), -1);
    for (int i = 0; i < 9; ++i) hl::LanAdapter::Pump();
    EXPECT_EQ(ticks.ticks, 1);  // only the select pass's idle second
    EXPECT_EQ(fake::Count("qxSocketSelect"), 1);
}

TEST_F(LanAdapterTest, SendAndRecvResults) {
    StartConnected();
    uint8_t buf[8] = {};
    struct Case {
        const char* op;
        int32_t platform;
        // Matters where the platform gives -1: for a send, 10035 becomes -1 and 10054 becomes 0.
        int32_t lastError;
        int32_t expected;
    } cases[] = {
        {"send", 5, 0, 5}, {"send", 0, 0, 0}, {"send", -1, 10035, -1}, {"send", -1, 10054, 0},
        {"recv", 8, 0, 8}, {"recv", 0, 0, 0}, {"recv", -1, 10054, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.platform));
        timeline.Clear();
        fake::Script("qxSocketGetLastError", {c.lastError});
        bool send = std::string(c.op) == "send";
        fake::Script(send ? "qxSocketSend" : "qxSocketRecv", {c.platform});
        int32_t got = send ? adapter.Send(buf, 5) : adapter.Recv(buf, 8);
        // A failed read gives 0, just like a closed peer, so a caller cannot tell the two apart by
        // the result.
        EXPECT_EQ(got, c.expected);
        const fake::Call* call = hltest::LastCall(send ? "qxSocketSend" : "qxSocketRecv");
        EXPECT_EQ(call->args.at(0), kSock);
        EXPECT_EQ(call->args.at(2), send ? 5 : 8);
        EXPECT_EQ(call->args.at(3), 0);
        std::string word = send ? "Send" : "Recv";
        // The end line is logged for failures too; it marks the return of the library call, not
        // its success.
        EXPECT_EQ(timeline.Trace(), (Lines{"  LanAdapter::" + word + " start\r\n",
                                           "  LanAdapter::" + word + " end\r\n"}));
    }
    // A send failure other than would-block leaves the flag as it was.
    fake::Script("qxSocketSend", {-1});
    // The first send sets the flag, and the second fails in another way without clearing it.
    fake::Script("qxSocketGetLastError", {10035, 10054});
    ASSERT_EQ(adapter.Send(buf, 1), -1);
    ASSERT_EQ(adapter.Send(buf, 1), 0);
    EXPECT_EQ(adapter.WaitWritable(), 1u);
}

TEST_F(LanAdapterTest, RecvOfNothingAndCallsWithoutSocket) {
    StartConnected();
    uint8_t buf[4];
    // Asking for nothing returns before the socket is touched, so the end line is missing as well.
    EXPECT_EQ(adapter.Recv(buf, 0), 0);
    EXPECT_EQ(timeline.Get(), (Lines{"  LanAdapter::Recv start\r\n"}));

    ASSERT_EQ(adapter.Disconnect(), 1);
    timeline.Clear();
    // Without a socket both calls give 0 and make no library call.
    EXPECT_EQ(adapter.Recv(buf, 4), 0);
    EXPECT_EQ(adapter.Send(buf, 4), 0);
    EXPECT_EQ(timeline.Get(),
              (Lines{"  LanAdapter::Recv start\r\n", "  LanAdapter::Send start\r\n"}));
}

TEST_F(LanAdapterTest, DisconnectDrainsClosesAndSecondCallFindsNothing) {
    StartConnected();
    // Two reads find a byte and the third finds the end, which stops the draining.
    fake::Script("qxSocketRecv", {1, 1, 0});
    EXPECT_EQ(adapter.Disconnect(), 1);
    EXPECT_EQ(timeline.Get(),
              (Lines{"  LanAdapter::Disconnect start\r\n", "qxSocketShutdown", "qxSocketRecv",
                     "qxSocketRecv", "qxSocketRecv", "qxSocketShutdown", "qxSocketClose",
                     "  LanAdapter::Disconnect end\r\n"}));
    auto shutdowns = hltest::CallsNamed("qxSocketShutdown");
    // Sending is shut down first and the rest of the input is read; after that comes the second
    // shutdown, with 2, and the close.
    EXPECT_EQ(shutdowns[0]->args, (std::vector<int64_t>{kSock, 1}));
    EXPECT_EQ(shutdowns[1]->args, (std::vector<int64_t>{kSock, 2}));
    EXPECT_EQ(hltest::LastCall("qxSocketRecv")->args.at(2), 1);
    EXPECT_EQ(hltest::LastCall("qxSocketRecv")->args.at(3), 0);
    EXPECT_EQ(adapter.Socket(), -1);
    // State stays for the next Connect.
    EXPECT_EQ(adapter.ConnectState(), hl::kConnected);
    EXPECT_EQ(hl::gActiveAdapter, &adapter);

    timeline.Clear();
    // The handle is already -1, so nothing is closed twice and the return value tells the caller
    // so.
    EXPECT_EQ(adapter.Disconnect(), 0);
    EXPECT_EQ(timeline.Get(), (Lines{"  LanAdapter::Disconnect start\r\n"}));
}

TEST_F(LanAdapterTest, DisconnectStopsDrainingAPeerThatNeverStops) {
    StartConnected();
    // The single entry repeats, so every read finds another byte and the limit alone ends the
    // loop.
    fake::Script("qxSocketRecv", {1});
    EXPECT_EQ(adapter.Disconnect(), 1);
    EXPECT_EQ(fake::Count("qxSocketRecv"), static_cast<int>(hl::kDrainLimit));
    EXPECT_EQ(fake::Count("qxSocketClose"), 1);
}

TEST_F(LanAdapterTest, ConnectedPassesServeReadableClosedPeerAndFailedSelect) {
    StartConnected();
    // Bytes waiting: one read of as many as a header and a piece, then the
    // listener takes them from the adapter, knowing how many there are.
    select.Then({Ready::kReadable});
    fake::Script("qxSocketRecv", {1});
    hl::LanAdapter::Pump();
    EXPECT_EQ(timeline.Get(), Join({kSelect, {"qxSocketRecv", "> OnReadable"}}));
    const fake::Call* read = hltest::LastCall("qxSocketRecv");
    EXPECT_EQ(read->args.at(2), static_cast<int64_t>(hl::kLookAheadSize));
    EXPECT_EQ(read->args.at(3), 0);
    // The recorder has no adapter to take from in this test, so the byte stays in the look-ahead.
    EXPECT_EQ(adapter.Waiting(), 1u);
    // Bytes that arrived count as activity, so the pass gives no tick.
    EXPECT_EQ(ticks.ticks, 0);
    uint8_t byte = 0;
    EXPECT_EQ(adapter.Recv(&byte, 1), 1);
    EXPECT_EQ(fake::Count("qxSocketRecv"), 1);  // served from what was read
    EXPECT_EQ(adapter.Waiting(), 0u);

    // The peer closed: the read finds nothing; close and tick, the listener hears nothing.
    timeline.Clear();
    fake::Script("qxSocketRecv", {0});
    hl::LanAdapter::Pump();
    // The first qxSocketRecv is the pass's own read, the second is the draining done by
    // Disconnect.
    EXPECT_EQ(timeline.Get(), Join({kSelect,
                                    {"qxSocketRecv", "  LanAdapter::Disconnect start\r\n",
                                     "qxSocketShutdown", "qxSocketRecv", "qxSocketShutdown",
                                     "qxSocketClose", "  LanAdapter::Disconnect end\r\n"}}));
    EXPECT_EQ(ticks.ticks, 1);
    EXPECT_EQ(adapter.Socket(), -1);

    // Later passes put the closed handle in the set; the failed select ticks at once.
    timeline.Clear();
    select.outcomes = {Ready::kFail};
    hl::LanAdapter::Pump();
    // Disconnect finds no socket and stops after its start line, and the tick still follows.
    EXPECT_EQ(timeline.Get(), Join({kSelect, {"  LanAdapter::Disconnect start\r\n"}}));
    EXPECT_TRUE(hltest::InSet(select.seen.back().read, -1));
    EXPECT_EQ(ticks.ticks, 2);
}

// Bytes read in one pass and not taken (the next message, say) are offered in
// the next pass without waiting for the socket, and count as activity.
TEST_F(LanAdapterTest, BytesReadAheadAreOfferedAtOnceInTheNextPass) {
    StartConnected();
    listener.from = &adapter;
    // 40 bytes arrive and the first pass takes 28, which leaves 12 for the second.
    listener.take = {28, 20, 12};
    select.Then({Ready::kReadable, Ready::kNothing});
    fake::Script("qxSocketRecv", {40});
    hl::LanAdapter::Pump();
    EXPECT_EQ(adapter.Waiting(), 12u);

    timeline.Clear();
    hl::LanAdapter::Pump();
    ASSERT_EQ(select.seen.size(), 2u);
    EXPECT_EQ(select.seen[0].timeout.seconds, 1u);
    // With bytes in hand the select becomes a mere poll, so a message that is already here is not
    // held up for a second.
    EXPECT_EQ(select.seen[1].timeout.seconds, 0u);
    EXPECT_EQ(select.seen[1].timeout.microseconds, 0u);
    EXPECT_EQ(
        timeline.Get(),
        Join({kSelect,
              {"> OnReadable", "  LanAdapter::Recv start\r\n", "  LanAdapter::Recv end\r\n"}}));
    // Asked for 20, given the 12 there were: a short read, no socket read.
    EXPECT_EQ(listener.taken, (std::vector<int32_t>{28, 12}));
    // The second select found nothing ready, yet it gives no tick, because the listener had bytes
    // to take.
    EXPECT_EQ(ticks.ticks, 0);

    // Nothing left: the pass waits the whole second again, and that counts.
    hl::LanAdapter::Pump();
    EXPECT_EQ(select.seen.back().timeout.seconds, 1u);
    EXPECT_EQ(ticks.ticks, 1);
}

// The peer sent its last bytes and closed: what was read is still offered,
// and the close is seen once nothing is left.
TEST_F(LanAdapterTest, PeerThatClosedIsSeenOnlyAfterItsBytesAreTaken) {
    StartConnected();
    listener.from = &adapter;
    listener.take = {28, 12};
    select.Then({Ready::kReadable});
    // One read of 40 bytes, then the end of the stream in each of the next two passes; the
    // repeated 0 also ends the draining.
    fake::Script("qxSocketRecv", {40, 0, 0});
    hl::LanAdapter::Pump();
    EXPECT_EQ(adapter.Waiting(), 12u);

    // Readable for the close: the read gives nothing, the 12 bytes are still offered.
    hl::LanAdapter::Pump();
    EXPECT_EQ(listener.taken, (std::vector<int32_t>{28, 12}));
    EXPECT_EQ(adapter.Socket(), kSock);
    EXPECT_EQ(ticks.ticks, 0);
    const fake::Call* read = hltest::LastCall("qxSocketRecv");
    // The read asks for the free room behind the 12 waiting bytes, so it can never overrun the
    // look-ahead.
    EXPECT_EQ(read->args.at(2), static_cast<int64_t>(hl::kLookAheadSize - 12));

    // The look-ahead is empty now, so the same empty read leads to the close and a tick.
    hl::LanAdapter::Pump();
    EXPECT_EQ(adapter.Socket(), -1);
    EXPECT_EQ(ticks.ticks, 1);
}

// A new connection never serves bytes the last one left behind.
TEST_F(LanAdapterTest, DisconnectDropsWhatWasReadAhead) {
    StartConnected();
    select.Then({Ready::kReadable});
    fake::Script("qxSocketRecv", {5});
    hl::LanAdapter::Pump();
    ASSERT_EQ(adapter.Waiting(), 5u);
    fake::Script("qxSocketRecv", {0});
    // The five bytes sit in the adapter and not in the socket, so draining does not remove them;
    // Disconnect has to drop them itself.
    EXPECT_EQ(adapter.Disconnect(), 1);
    EXPECT_EQ(adapter.Waiting(), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(adapter.Recv(&byte, 1), 0);
}

// Fresh has cleared the active adapter. The pass still calls select, but it logs no timeout and
// gives no tick.
TEST_F(LanAdapterTest, PumpBeforeAnyConnectSelectsOverEmptySets) {
    select.Then({Ready::kNothing});
    hl::LanAdapter::Pump();
    EXPECT_EQ(timeline.Get(), kSelect);
    ASSERT_EQ(select.seen.size(), 1u);
    EXPECT_EQ(select.seen[0].read.count, 0u);
    EXPECT_EQ(select.seen[0].write.count, 0u);
    EXPECT_EQ(ticks.ticks, 0);
}

TEST_F(LanAdapterTest, DestroyedAdapterIsNoLongerPumped) {
    {
        // Lives in a block of its own, so its destructor runs before the checks below.
        hl::LanAdapter local;
        local.Init("10.0.1.1", 5000, "10.0.1.1");
        fake::Script("qxSocketOpen", {9});
        ASSERT_EQ(local.Connect(1), 1);
        ASSERT_EQ(hl::gActiveAdapter, &local);
    }
    // Otherwise the next Pump would work on a destroyed object.
    EXPECT_EQ(hl::gActiveAdapter, nullptr);
    EXPECT_EQ(fake::Count("qxSocketClose"), 1);
}

TEST_F(LanAdapterTest, InitCopiesTextsSafely) {
    // A null text is stored as an empty one, so both getters still give a string to read.
    adapter.Init(nullptr, 7000, nullptr);
    EXPECT_STREQ(adapter.HostText(), "");
    EXPECT_STREQ(adapter.OwnText(), "");
    adapter.Init("255.255.255.255-and-more", 7000, "1.2.3.4");
    // The text is cut to 15 characters, just enough for the longest dotted address,
    // 255.255.255.255.
    EXPECT_EQ(std::string(adapter.HostText()).size(), 15u);
    EXPECT_STREQ(adapter.OwnText(), "1.2.3.4");
    EXPECT_EQ(adapter.HostPort(), 7000);
    EXPECT_EQ(adapter.Socket(), -1);
    EXPECT_EQ(adapter.ConnectState(), hl::kConnectIdle);
}

}  // namespace
