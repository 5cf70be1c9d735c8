// Connection over a LanAdapter on the fake terminal library: how messages are
// cut into pieces for the socket and rebuilt from what the socket gives.
#include "transport/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/control_messages.h"
#include "protocol/data_messages.h"
#include "protocol/message_pool.h"
#include "tests/unit/transport_test_support.h"
#include "transport/lan_adapter.h"

namespace {

using hltest::Concat;
using hltest::FakeWire;
using hltest::Header;
using hltest::Words;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// The traces show this value in two forms: padded with a blank, as [ a000105], in the message
// lines, and padded with a zero, as 0a000105, in the ZeroRecv line.
constexpr uint32_t kOwn = 0x0A000105;  // 10.0.1.5

// Every test starts on a connection that is already up and ends with a count of pool slots, so a
// message that a test or the connection fails to give back is caught in TearDown. Tests drive the
// connection either directly through OnReadable and OnWritable or through LanAdapter::Pump, which
// adds the adapter's read-ahead.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        hltest::FreshTerminal();
        // Pool use is compared with this baseline, so tests can write poolBefore + n for the n
        // messages they expect to be alive.
        poolBefore = hl::MessagePool::InUse();
        wire.Install();
        adapter.Init("10.0.1.1", 5000, "10.0.1.5");
        fake::Script("qxSocketOpen", {7});
        ASSERT_EQ(adapter.Connect(1), 1);
        // Attach comes before SetOwner because it leaves the connection without an owner; in the
        // other order arriving messages would be deleted instead of reaching the recorder.
        connection.Attach(&adapter);
        connection.SetOwner(&owner);
        connection.SetOwnAddress(kOwn);
        hl::LanAdapter::Pump();  // the connection is made
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-made connection.
        ASSERT_EQ(adapter.ConnectState(), hl::kConnected);
        // Drops the calls and trace lines made while connecting, so offsets, counts and traces
        // begin with the test's own first action.
        timeline.Clear();
    }
    // The order matters for the count: first the test's own messages go, then Attach drops the
    // kept clone and any half-received message, and then the pool must be back at its baseline.
    void TearDown() override {
        DeleteAll();
        connection.Attach(&adapter);  // gives back what it holds
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore) << "message slots leaked";
    }

    // Builds a 28-byte Result, a 12-byte header and 16 bytes of body, with code 30. The fixture
    // keeps ownership, as SendMessage works on a clone and leaves the argument to its caller.
    hl::Result* NewResult(int32_t value, uint32_t sequence = 77) {
        auto* m = static_cast<hl::Result*>(
            hl::NewMessage(hl::kTypeResult, 30, static_cast<int32_t>(sequence)));
        // NewMessage gives null once the pool is full, so the value is set only on a real message.
        if (m != nullptr) m->SetResultValue(value);
        mine.push_back(m);
        return m;
    }
    // The default sequence 78 differs from the 77 of NewResult, so the bytes on the wire tell
    // which of the two messages went out.
    hl::Message* NewControl(uint16_t type, uint32_t sequence = 78) {
        hl::Message* m = hl::NewMessage(type, 30, static_cast<int32_t>(sequence));
        mine.push_back(m);
        return m;
    }
    // Clearing the list after the deletes keeps a second call from deleting the same messages
    // again.
    void DeleteAll() {
        for (hl::Message* m : mine) hl::DeleteMessage(m);
        mine.clear();
    }
    // A data message of the given wire size, mine to delete.
    hl::Message* NewData(uint16_t type, uint16_t code, uint32_t size, uint32_t sequence = 90) {
        // DataWire takes the payload length, so the 12-byte header and the 8-byte section header
        // come off: size 3000 gives 2980. The size is unsigned, so a value below 20 would wrap to
        // a huge length.
        hl::Message* m = hltest::BuildMessage(hltest::DataWire(type, code, sequence, size - 20));
        mine.push_back(m);
        return m;
    }
    // Argument 1 of a send is the address of the bytes. Taken relative to the first recorded send
    // it becomes an offset in the staging buffer: 0 is the place the first send started from, 1000
    // is a resumed piece. The list covers the sends since the last timeline.Clear and is empty
    // when there were none.
    std::vector<int64_t> SendOffsets() {
        std::vector<int64_t> out;
        auto sends = hltest::CallsNamed("qxSocketSend");
        for (const fake::Call* c : sends) out.push_back(c->args.at(1) - sends.front()->args.at(1));
        return out;
    }
    // These are the lengths offered to the socket, not the counts it took: an offer of 2048 of
    // which 1000 are taken is followed by an offer of 1048.
    std::vector<int64_t> SendLengths() {
        std::vector<int64_t> out;
        for (const fake::Call* c : hltest::CallsNamed("qxSocketSend")) out.push_back(c->args.at(2));
        return out;
    }
    // The expected bytes of NewResult, written out by hand: 28 is the 12-byte header plus four
    // words, the value first and the other three zero.
    Bytes ResultWire(int32_t value, uint32_t sequence = 77) {
        return Concat(Header(3, 30, 28, sequence), Words({static_cast<uint32_t>(value), 0, 0, 0}));
    }
    // Calls the connection directly instead of through Pump, so nothing is read ahead and
    // wire.readSizes shows exactly what the connection asks for, such as 12 for a header rather
    // than 1036.
    void Read(int times = 1) {
        for (int i = 0; i < times; ++i) connection.OnReadable();
    }

    // Stands in for the socket. sendPlan and readPlan say how much each coming call takes or
    // gives; when a plan has run out, a send takes all it is offered.
    FakeWire wire;
    hltest::Timeline timeline;
    // Holds the address of timeline, so timeline is declared before it and destroyed after it.
    hltest::RecordingOwner owner{&timeline};
    hl::LanAdapter adapter;
    // Declared after the adapter, so it is destroyed first, while the adapter it is attached to
    // still exists.
    hl::Connection connection;
    // Messages owned by the fixture; a test that makes one by another route adds it here to have
    // it deleted.
    std::vector<hl::Message*> mine;
    uint32_t poolBefore = 0;
};

// ------------------------------------------------------------------ sending

TEST_F(ConnectionTest, SendsACloneAndKeepsIt) {
    hl::Result* m = NewResult(1000);
    EXPECT_EQ(connection.SendMessage(m), 1);
    EXPECT_EQ(wire.sent, ResultWire(1000));
    EXPECT_EQ(wire.sendSizes, (std::vector<int32_t>{28}));
    EXPECT_EQ(timeline.Trace(), (Lines{"  LanAdapter::Send start\r\n", "  LanAdapter::Send end\r\n",
                                       "SendFin(Result)\t[77][30][ a000105]\r\n"}));
    // The clone stays in place after its last byte has gone; ToSend, not Outgoing, tells whether
    // anything is left to send.
    ASSERT_NE(connection.Outgoing(), nullptr);
    EXPECT_NE(connection.Outgoing(), m);
    EXPECT_EQ(connection.ToSend(), 0u);
    // Two slots are in use: the caller's Result and the kept clone.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 2);
    // A null message is refused before the kept clone is touched, so the slot count stays the
    // same.
    EXPECT_EQ(connection.SendMessage(nullptr), 0);
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 2);
}

// 3000 bytes leave as 2048 and 952, both within one SendMessage call, since the socket takes each
// piece whole.
TEST_F(ConnectionTest, LargeMessageGoesOutInPiecesOf2048) {
    hl::Message* m = NewData(hl::kTypeResponse, 1, 3000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(connection.SendMessage(m), 1);
    EXPECT_EQ(SendLengths(), (std::vector<int64_t>{2048, 952}));
    EXPECT_EQ(SendOffsets(), (std::vector<int64_t>{0, 0}));  // each piece staged at the start
    EXPECT_EQ(wire.sent, hltest::DataWire(2, 1, 90, 2980));
    EXPECT_EQ(timeline.Trace().back(), "SendFin(Response)\t[90][1][ a000105]\r\n");
}

// The buffer is used again for each piece, so packing the next one while 1048 bytes of the first
// are unsent would overwrite them.
TEST_F(ConnectionTest, PartlyTakenLargePieceIsFinishedBeforeTheNextIsPacked) {
    wire.sendPlan = {1000, FakeWire::kBlock};
    ASSERT_EQ(connection.SendMessage(NewData(hl::kTypeResponse, 1, 3000)), 1);
    // The socket took 1000 of 2048, so the rest of the piece starts at 1000 and is 1048 long.
    EXPECT_EQ(connection.PendingOffset(), 1000u);
    EXPECT_EQ(connection.PendingLength(), 1048u);
    // ToSend counts the whole message: 1048 staged bytes plus the 952 not yet packed.
    EXPECT_EQ(connection.ToSend(), 2000u);
    // One call finishes the first piece and goes on with the second.
    connection.OnWritable();
    // The 1048 appears twice: once when the socket blocked inside SendMessage and once when
    // OnWritable offered it again.
    EXPECT_EQ(SendLengths(), (std::vector<int64_t>{2048, 1048, 1048, 952}));
    EXPECT_EQ(SendOffsets(), (std::vector<int64_t>{0, 1000, 1000, 0}));
    EXPECT_EQ(wire.sent, hltest::DataWire(2, 1, 90, 2980));
    EXPECT_EQ(connection.ToSend(), 0u);
}

TEST_F(ConnectionTest, LaterPieceWouldBlockAndResumesFromItsStart) {
    wire.sendPlan = {2048, FakeWire::kBlock};
    ASSERT_EQ(connection.SendMessage(NewData(hl::kTypeResponse, 1, 3000)), 1);
    EXPECT_EQ(timeline.Trace().back(), "Send Cont2..(Response)\t[90][1][ a000105]\r\n");
    // The second piece is staged but untouched, so its offset is 0 and its pending length equals
    // ToSend.
    EXPECT_EQ(connection.PendingOffset(), 0u);
    EXPECT_EQ(connection.PendingLength(), 952u);
    EXPECT_EQ(connection.ToSend(), 952u);

    // 2048 bytes are on the wire: nothing may cut in before the other 952.
    EXPECT_EQ(connection.SendMessage(NewControl(hl::kTypeTimeout)), 0);
    // The blocked send made the adapter wait for writability, so this pass calls OnWritable and
    // the 952 bytes are offered again.
    hl::LanAdapter::Pump();
    // Three sends in all: the refused Timeout never reached the socket.
    EXPECT_EQ(SendLengths(), (std::vector<int64_t>{2048, 952, 952}));
    EXPECT_EQ(wire.sent, hltest::DataWire(2, 1, 90, 2980));
    EXPECT_EQ(connection.SendMessage(NewControl(hl::kTypeTimeout)), 1);
    EXPECT_EQ(wire.sent, Concat(hltest::DataWire(2, 1, 90, 2980), Header(7, 30, 12, 78)));
}

// A blocked first piece is no failure: SendMessage returns 1 and the clone waits for the next
// writable pass.
TEST_F(ConnectionTest, FirstPieceWouldBlockThenGoesOutWholeFromTheStart) {
    wire.sendPlan = {FakeWire::kBlock};
    EXPECT_EQ(connection.SendMessage(NewResult(1000)), 1);
    // Cont2 is traced when a fresh piece would block, Cont1 when the rest of a partly taken piece
    // would.
    EXPECT_EQ(timeline.Trace().back(), "Send Cont2..(Result)\t[77][30][ a000105]\r\n");
    EXPECT_EQ(connection.PendingLength(), 28u);
    EXPECT_EQ(connection.PendingOffset(), 0u);
    EXPECT_EQ(connection.ToSend(), 28u);
    EXPECT_EQ(adapter.WaitWritable(), 1u);

    // A blocked-send pass offers the socket again: the staged piece, not a new one.
    auto sends = hltest::CallsNamed("qxSocketSend");
    // The address is copied out before the clear, because sends holds pointers to recorded calls
    // that timeline.Clear drops.
    int64_t staged = sends.at(0)->args.at(1);
    timeline.Clear();
    hl::LanAdapter::Pump();
    sends = hltest::CallsNamed("qxSocketSend");
    ASSERT_EQ(sends.size(), 1u);
    // The same address shows that the bytes staged before are offered again.
    EXPECT_EQ(sends[0]->args.at(1), staged);
    EXPECT_EQ(sends[0]->args.at(2), 28);
    EXPECT_EQ(wire.sent, ResultWire(1000));
    EXPECT_EQ(timeline.Trace().back(), "SendFin(Result)\t[77][30][ a000105]\r\n");
    // The send that succeeded also ended the adapter's wait for writability.
    EXPECT_EQ(adapter.WaitWritable(), 0u);
}

TEST_F(ConnectionTest, PartlyTakenPieceContinuesFromWhereTheSocketStopped) {
    // 10 bytes taken, the rest would block, then the rest goes out.
    wire.sendPlan = {10, FakeWire::kBlock};
    EXPECT_EQ(connection.SendMessage(NewResult(1000)), 1);
    EXPECT_EQ(connection.PendingOffset(), 10u);
    // 28 bytes less the 10 taken leave 18, and as the message is a single piece, ToSend gives the
    // same number.
    EXPECT_EQ(connection.PendingLength(), 18u);
    EXPECT_EQ(connection.ToSend(), 18u);
    EXPECT_EQ(timeline.Trace().back(), "Send Cont1..(Result)\t[77][30][ a000105]\r\n");

    auto first = hltest::CallsNamed("qxSocketSend");
    ASSERT_EQ(first.size(), 2u);
    // The rest is offered at once from ten bytes further on, without waiting for a writable pass.
    EXPECT_EQ(first[1]->args.at(1), first[0]->args.at(1) + 10);
    EXPECT_EQ(first[1]->args.at(2), 18);

    connection.OnWritable();
    EXPECT_EQ(wire.sent, ResultWire(1000));
    EXPECT_EQ(connection.PendingLength(), 0u);
    EXPECT_EQ(connection.ToSend(), 0u);
}

TEST_F(ConnectionTest, PieceTakenInSeveralShortSendsResumesAfterEach) {
    // Each resumed send starts where the one before it stopped.
    struct Case {
        const char* name;
        // How many bytes each send takes. With {10, 5} the Result goes as 28 offered at 0, 18 at
        // 10 and 13 at 15, and the last offer is taken whole.
        std::deque<int32_t> plan;
        std::vector<int64_t> offsets;
        std::vector<int64_t> lengths;
    } cases[] = {
        {"10, 5, then the rest", {10, 5}, {0, 10, 15}, {28, 18, 13}},
        {"10, 5, would block, then the rest",
         {10, 5, FakeWire::kBlock},
         {0, 10, 15, 15},
         {28, 18, 13, 13}},
        {"10, 5, 1, 1, then the rest", {10, 5, 1, 1}, {0, 10, 15, 16, 17}, {28, 18, 13, 12, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timeline.Clear();
        wire.sent.clear();
        wire.sendPlan = c.plan;
        ASSERT_EQ(connection.SendMessage(NewResult(1000)), 1);
        // Just the row with a would-block has bytes left here; in the others SendMessage has
        // already sent the whole message.
        if (connection.ToSend() > 0) connection.OnWritable();
        EXPECT_EQ(wire.sent, ResultWire(1000));
        EXPECT_EQ(SendOffsets(), c.offsets);
        EXPECT_EQ(SendLengths(), c.lengths);
        EXPECT_EQ(connection.ToSend(), 0u);
        EXPECT_EQ(connection.PendingLength(), 0u);
    }
}

// A hard failure makes SendMessage return 0, where a would-block returns 1. Error2 marks a failure
// on a fresh piece, Error1 one on the rest of a piece.
TEST_F(ConnectionTest, SocketFailuresStopTheMessage) {
    struct Case {
        const char* name;
        std::deque<int32_t> plan;
        const char* line;
        uint32_t toSend;
        // The two counts differ for a fresh piece: when it is refused nothing stays pending
        // although all 28 bytes are unsent, while a refused rest keeps its 18 in both.
        uint32_t pending;
    } cases[] = {
        {"fresh piece refused",
         {FakeWire::kFail},
         "Send Error2(Result)\t[77][30][ a000105]\r\n",
         28,
         0},
        {"rest refused",
         {10, FakeWire::kFail},
         "Send Error1(Result)\t[77][30][ a000105]\r\n",
         18,
         18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timeline.Clear();
        wire.sent.clear();
        wire.sendPlan = c.plan;
        EXPECT_EQ(connection.SendMessage(NewResult(1000)), 0);
        EXPECT_EQ(timeline.Trace().back(), c.line);
        EXPECT_EQ(connection.ToSend(), c.toSend);
        EXPECT_EQ(connection.PendingLength(), c.pending);
        // Nothing retries on its own.
        size_t sends = hltest::CallsNamed("qxSocketSend").size();
        // Attach also drops the failed message, so the next case starts with nothing pending, and
        // it clears the owner, which is why SetOwner follows.
        connection.Attach(&adapter);
        connection.SetOwner(&owner);
        EXPECT_EQ(hltest::CallsNamed("qxSocketSend").size(), sends);
    }
}

// Once ten bytes are out, the peer expects the other 18; any other message sent now would be read
// as part of the Result's body.
TEST_F(ConnectionTest, MessageWithBytesOnTheWireIsNeverCutShort) {
    wire.sendPlan = {10, FakeWire::kBlock};
    ASSERT_EQ(connection.SendMessage(NewResult(1000)), 1);
    const hl::Message* streaming = connection.Outgoing();

    // A reply made meanwhile is refused; the Result keeps its place.
    EXPECT_EQ(connection.SendMessage(NewControl(hl::kTypeQuery)), 0);
    EXPECT_EQ(connection.Outgoing(), streaming);
    EXPECT_EQ(connection.ToSend(), 18u);
    // The Result, the Query and the Result's clone: the refused Query was given no clone.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 3);

    connection.OnWritable();
    ASSERT_EQ(wire.sent, ResultWire(1000));
    // Complete now, so the next message may start.
    EXPECT_EQ(connection.SendMessage(NewControl(hl::kTypeQuery)), 1);
    EXPECT_EQ(wire.sent, Concat(ResultWire(1000), Header(5, 30, 12, 78)));
}

// While no byte has gone out, the peer has seen nothing of the waiting message, so a new one may
// take its place.
TEST_F(ConnectionTest, MessageWithNothingSentYetMayBeReplaced) {
    wire.sendPlan = {FakeWire::kBlock};
    ASSERT_EQ(connection.SendMessage(NewResult(1000)), 1);
    EXPECT_EQ(connection.SendMessage(NewControl(hl::kTypeQuery)), 1);
    // Nothing of the Result reached the wire, before or after the Query.
    EXPECT_EQ(wire.sent, Header(5, 30, 12, 78));
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 3);  // two of mine, one clone
}

// The blocked Result is dropped even though the message meant to follow it cannot be cloned, so
// neither of them is sent later.
TEST_F(ConnectionTest, FailedCloneLeavesNothingToStream) {
    wire.sendPlan = {FakeWire::kBlock};
    ASSERT_EQ(connection.SendMessage(NewResult(1000)), 1);
    ASSERT_EQ(connection.ToSend(), 28u);
    // An Answer whose header claims 20 bytes cannot stream its wire form, so no clone is made.
    Bytes header = Header(6, 30, 20, 1);
    // Parsed from the 12 header bytes alone. A whole Answer is 16 bytes, a header and one word, so
    // the claimed 20 does not fit its class.
    hl::Message* odd = hl::ParseMessage(header.data(), 12);
    ASSERT_NE(odd, nullptr);
    mine.push_back(odd);

    EXPECT_EQ(connection.SendMessage(odd), 0);
    EXPECT_EQ(connection.Outgoing(), nullptr);
    EXPECT_EQ(connection.ToSend(), 0u);
    EXPECT_EQ(connection.PendingLength(), 0u);
    // My Result and the odd Answer remain; the clone of the Result has given its slot back.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 2);

    // The blocked-send passes that follow find nothing to send.
    timeline.Clear();
    connection.OnWritable();
    EXPECT_EQ(fake::Count("qxSocketSend"), 0);
    EXPECT_TRUE(wire.sent.empty());
}

TEST_F(ConnectionTest, FullPoolMeansNoClone) {
    // Takes slots until NewMessage gives null, so there is none left for a clone. The message to
    // send is one of the fillers, as a new one could not be made.
    std::vector<hl::Message*> filler;
    while (hl::Message* f = hl::NewMessage(hl::kTypeCancel, 0, 1)) filler.push_back(f);
    EXPECT_EQ(connection.SendMessage(filler[0]), 0);
    EXPECT_EQ(connection.Outgoing(), nullptr);
    EXPECT_EQ(fake::Count("qxSocketSend"), 0);
    // The fillers are not in mine, so TearDown would not delete them.
    for (hl::Message* f : filler) hl::DeleteMessage(f);
}

// ---------------------------------------------------------------- receiving

TEST_F(ConnectionTest, HeaderOnlyMessageArrivesWithOneRead) {
    wire.Feed(Header(4, 30, 12, 99));
    Read();
    // With a length equal to the header's 12 bytes there is no body to wait for, and the message
    // is handed on in the same call.
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{12}));
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].operation, "OnCancel");
    EXPECT_EQ(owner.arrived[0].sequence, 99u);
    EXPECT_EQ(timeline.Trace(), (Lines{"  LanAdapter::Recv start\r\n", "  LanAdapter::Recv end\r\n",
                                       "Cancel Arrival\t[99][30][ a000105]\r\n"}));
    EXPECT_EQ(connection.Incoming(), nullptr);
    EXPECT_EQ(connection.ToReceive(), 0u);
}

TEST_F(ConnectionTest, ShortReadsCompleteEachPieceBeforeItIsUsed) {
    // Header in 5 + 7 bytes, then the 16-byte body of the Result in 10 + 6.
    wire.Feed(ResultWire(1005, 41));
    wire.readPlan = {5, 7, 10, 6};
    Read(1);
    EXPECT_EQ(connection.Incoming(), nullptr);
    Read(1);
    // The message exists as soon as its header is complete; 28 less 12 leaves 16 bytes to receive.
    ASSERT_NE(connection.Incoming(), nullptr);
    EXPECT_EQ(connection.ToReceive(), 16u);
    Read(1);
    EXPECT_TRUE(owner.arrived.empty());
    Read(1);
    // Each read asks for just what the current piece still lacks: 12, then 12 - 5 = 7, then the
    // body's 16, then 16 - 10 = 6.
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{12, 7, 16, 6}));
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].operation, "OnResult");
    EXPECT_EQ(owner.arrived[0].wire, ResultWire(1005, 41));
    EXPECT_EQ(timeline.Trace().back(), "Result Arrival(1005,err=0)\t[41][30][ a000105]\r\n");
    // The arrived message has given its slot back by the time OnReadable returns.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);
}

// The pump reads ahead as much as a header and one piece: the first pass
// takes both, each later pass the next piece, one socket read a pass.
TEST_F(ConnectionTest, LargeMessageIsReadInPiecesOf1024) {
    // 4980 bytes of payload make a message of 5000.
    Bytes response = hltest::DataWire(2, 3, 61, 4980);
    wire.Feed(response);
    for (int pass = 1; pass <= 5; ++pass) {
        EXPECT_TRUE(owner.arrived.empty()) << pass;
        hl::LanAdapter::Pump();
    }
    // The first two passes ask for 1036, a header and a piece. The second takes 1024 of them and
    // leaves 12, so later passes have room for 1024. The fifth gets the last 880, which with the
    // 12 left over make the final 892.
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{1036, 1036, 1024, 1024, 1024}));
    // The connection's own reads: the header, four pieces of 1024 and 892.
    const Lines trace = timeline.Trace();
    // Six reads in five passes, because the first pass takes both the header and a piece.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "  LanAdapter::Recv start\r\n"), 6);
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].operation, "OnResponse");
    EXPECT_EQ(owner.arrived[0].wire, response);
    EXPECT_EQ(timeline.Trace().back(), "Response Arrival\t[61][3][ a000105]\r\n");
}

TEST_F(ConnectionTest, ShortReadOfTheFirstBodyPieceIsCompletedFirst) {
    // The payload refuses a first piece that splits its 8-byte section header.
    Bytes response = hltest::DataWire(2, 1, 62, 100);
    wire.Feed(response);
    // The body is 108 bytes, 8 of section header and 100 of payload. Five arrive first, so the
    // next read asks for 103, gets 50 and leaves 53 for the last.
    wire.readPlan = {12, 5, 50};
    Read(4);
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{12, 108, 103, 53}));
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].wire, response);
}

// A pass reads a header and the body already waiting behind it in one socket
// read, never waits for a body that is not there yet, and hands on one message:
// the next one read with it arrives in the next pass.
TEST_F(ConnectionTest, PumpPassReadsAHeaderAndItsWaitingBody) {
    wire.Feed(Concat(ResultWire(1000, 5), Header(7, 30, 12, 6)));
    hl::LanAdapter::Pump();
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].operation, "OnResult");
    // All 40 bytes came in this one read: 28 for the Result and 12 for the Timeout.
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{1036}));
    hl::LanAdapter::Pump();
    ASSERT_EQ(owner.arrived.size(), 2u);
    EXPECT_EQ(owner.arrived[1].operation, "OnTimeout");
    // The second message came from the bytes read ahead, so no socket read was added.
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{1036}));

    // The header alone has come: its body is read in a later pass.
    const Bytes result = ResultWire(1001, 8);
    wire.Feed(Bytes(result.begin(), result.begin() + 12));
    hl::LanAdapter::Pump();
    EXPECT_EQ(owner.arrived.size(), 2u);
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{1036, 1036}));
    wire.Feed(Bytes(result.begin() + 12, result.end()));
    hl::LanAdapter::Pump();
    ASSERT_EQ(owner.arrived.size(), 3u);
    EXPECT_EQ(owner.arrived[2].wire, result);
    // The header had been taken in the pass before, leaving the look-ahead empty, so this read
    // asks for the full 1036 again.
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{1036, 1036, 1036}));
}

TEST_F(ConnectionTest, ReadFailuresDropThePartialMessage) {
    // A read that yields nothing in the middle of a message.
    wire.Feed(Header(3, 30, 28, 41));
    // The header gets through and the read for the body finds the peer closed.
    wire.readPlan = {12, FakeWire::kClosed};
    Read(2);
    EXPECT_EQ(timeline.Trace().back(), "ZeroRecv(0a000105)\r\n");
    EXPECT_EQ(connection.Incoming(), nullptr);
    EXPECT_EQ(connection.ToReceive(), 0u);
    // The half-built Result has given its slot back, and no arrival was reported for it.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);

    // The next bytes start a new message.
    wire.Feed(Header(5, 30, 12, 42));
    Read();
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].operation, "OnQuery");
}

TEST_F(ConnectionTest, ShortReadThenNothingDropsTheHalfHeader) {
    // The start of a Cancel header, cut off inside its length field, so no message exists yet.
    wire.Feed(Bytes{4, 0, 30, 0, 12});
    wire.readPlan = {5, FakeWire::kClosed};
    Read(2);
    EXPECT_EQ(timeline.Trace().back(), "ZeroRecv(0a000105)\r\n");
    wire.Feed(Header(5, 30, 12, 42));
    Read();
    // The last read asks for 12, not 7: the five bytes kept from the first read were forgotten.
    EXPECT_EQ(wire.readSizes, (std::vector<int32_t>{12, 7, 12}));
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].operation, "OnQuery");
}

TEST_F(ConnectionTest, HeadersThatMakeNoMessageAreDropped) {
    struct Case {
        const char* name;
        Bytes bytes;
        // The expected line depends on how far the header got: without a message to build there is
        // no class name or sequence to print, while an unpack error has both.
        const char* line;
    } cases[] = {
        {"no such type", Header(10, 30, 12, 1), "Create Error@Recv\t[ a000105]\r\n"},
        {"Test is never built", Header(32767, 30, 20012, 1), "Create Error@Recv\t[ a000105]\r\n"},
        {"length below the header", Header(6, 30, 5, 1),
         "Unpack Error@Recv(Answer)\t[1][30][ a000105]\r\n"},
        {"body runs past the class's", Concat(Header(6, 30, 20, 1), Bytes(8, 0)),
         "Unpack Error@Recv(Answer)\t[1][30][ a000105]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timeline.Clear();
        // Every case ends with the arrival of a Cancel, which must not count in the next one.
        owner.arrived.clear();
        wire.Feed(c.bytes);
        while (wire.readPos < wire.inbound.size()) Read();
        EXPECT_EQ(timeline.Trace().back(), c.line);
        EXPECT_TRUE(owner.arrived.empty());
        // The length claimed by a dropped header is not waited for: one row claims 20012 bytes,
        // yet the next 12 bytes are read as a new header.
        EXPECT_EQ(connection.ToReceive(), 0u);
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);
        // And the connection reads the next message from its first byte.
        wire.Feed(Header(4, 30, 12, 2));
        Read();
        ASSERT_EQ(owner.arrived.size(), 1u);
        EXPECT_EQ(owner.arrived[0].operation, "OnCancel");
    }
}

TEST_F(ConnectionTest, MessageWithoutOwnerIsDeleted) {
    connection.SetOwner(nullptr);
    wire.Feed(ResultWire(1000));
    // One read for the header and one for the body.
    Read(2);
    EXPECT_EQ(connection.Incoming(), nullptr);
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);
    EXPECT_EQ(timeline.Trace().size(), 4u);  // the two reads' lines, no arrival
}

TEST_F(ConnectionTest, OwnerMayReplyFromInsideTheArrival) {
    owner.onArrival = [this](hl::Connection* c, hl::Message* m) {
        EXPECT_EQ(c, &connection);
        // The message is detached before the owner is called, so the connection is ready for the
        // next one even while the owner is still working on this one.
        EXPECT_EQ(connection.Incoming(), nullptr);
        // The reply takes code 30 and sequence 55 from the Answer, as the expected header below
        // shows.
        hl::Message* reply = hl::NewReply(hl::kTypeRetransmit, *m);
        EXPECT_EQ(c->SendMessage(reply), 1);
        // The owner may delete its reply at once, because the connection sends from its own clone.
        hl::DeleteMessage(reply);
    };
    wire.Feed(Concat(Header(6, 30, 16, 55), Words({2})));
    Read(2);
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].operation, "OnAnswer");
    EXPECT_EQ(wire.sent, Header(8, 30, 12, 55));
}

// ------------------------------------------------------- connection changes

TEST_F(ConnectionTest, EachTcpConnectionStartsClean) {
    // The last connection left half a message in each direction.
    wire.sendPlan = {10, FakeWire::kBlock};
    // Leaves 18 bytes unsent, a state in which a further message would be refused.
    ASSERT_EQ(connection.SendMessage(NewResult(1000)), 1);
    wire.Feed(Header(3, 30, 28, 41));
    Read();
    ASSERT_NE(connection.Incoming(), nullptr);
    wire.Feed(Bytes{4, 0});
    wire.readPlan = {2};
    // Two of the 16 body bytes are in, so the connection stands in the middle of a piece.
    Read();

    connection.OnConnect(hl::kConnectUp);
    EXPECT_EQ(timeline.Trace().back(), "Network Connected(0)\r\n");
    EXPECT_EQ(owner.arrived.size(), 0u);
    EXPECT_EQ(connection.Incoming(), nullptr);
    EXPECT_EQ(connection.ToReceive(), 0u);
    // The unsent 18 bytes are given up: the new peer never saw the first ten and could not make
    // sense of the rest.
    EXPECT_EQ(connection.ToSend(), 0u);
    EXPECT_EQ(connection.PendingLength(), 0u);
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 2);  // my Result and the kept clone

    // The first bytes of the new connection are a header, and a new message goes out whole.
    wire.Feed(Header(5, 30, 12, 43));
    Read();
    ASSERT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(owner.arrived[0].sequence, 43u);
    // Removes the ten bytes sent on the old connection, so the comparison covers the new one
    // alone.
    wire.sent.clear();
    EXPECT_EQ(connection.SendMessage(NewControl(hl::kTypeQuery)), 1);
    EXPECT_EQ(wire.sent, Header(5, 30, 12, 78));
}

// Unlike a connection that came up, giving up resets nothing: the half-received Result stays until
// a later OnConnect(kConnectUp) or Attach drops it.
TEST_F(ConnectionTest, GivingUpReachesTheOwnerAndKeepsState) {
    wire.Feed(Header(3, 30, 28, 41));
    Read();
    connection.OnConnect(hl::kConnectGaveUp);
    EXPECT_EQ(timeline.Get().back(), "> OnConnect(4)");
    EXPECT_EQ(timeline.Trace().back(), "Network Connected(4)\r\n");
    EXPECT_NE(connection.Incoming(), nullptr);
}

TEST_F(ConnectionTest, AttachDropsWhatAnEarlierExchangeLeft) {
    wire.sendPlan = {FakeWire::kBlock};
    ASSERT_EQ(connection.SendMessage(NewResult(1000)), 1);
    wire.Feed(Header(3, 30, 28, 41));
    Read();
    // My Result, its blocked clone and the half-received Result.
    ASSERT_EQ(hl::MessagePool::InUse(), poolBefore + 3);
    connection.Attach(&adapter);
    // Attach gave back both messages the connection held; my Result is still mine to delete.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 1);
    EXPECT_EQ(connection.Outgoing(), nullptr);
    EXPECT_EQ(connection.Incoming(), nullptr);
    EXPECT_EQ(connection.ToSend(), 0u);
    EXPECT_EQ(connection.PendingLength(), 0u);
    // Attach also registers the connection as the adapter's listener, which is how Pump reaches
    // it.
    EXPECT_EQ(adapter.Listener(), &connection);
    // No owner after Attach: a message that arrives now is deleted.
    wire.Feed(Header(4, 30, 12, 2));
    Read();
    EXPECT_TRUE(owner.arrived.empty());
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 1);
}

}  // namespace
