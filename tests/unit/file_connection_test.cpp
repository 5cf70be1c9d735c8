// FileConnection and FileTransfer on the fake terminal library: the waits of a
// file transfer and the points where one follows a message.
#include "transport/file_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/control_messages.h"
#include "protocol/data_messages.h"
#include "protocol/message_pool.h"
#include "tests/unit/transport_test_support.h"
#include "transport/lan_adapter.h"

namespace {

using hltest::FakeWire;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
// Checks how a file transfer is waited for and where it falls in the life of a message.
// FileTransfer starts one listen and then waits in slices of at most 50 seconds until the budget
// is spent or a wait gives something other than QXCOMM_TIMEOUT. FileConnection runs such a
// transfer after the last byte of a sent request, or after a response is complete and before its
// owner receives it. The fixture feeds wire, adapter, connection and owner into one timeline, so
// that the order across these layers can be compared.
std::vector<int64_t> WaitSeconds() {
    std::vector<int64_t> out;
    for (const fake::Call* c : hltest::CallsNamed("qxCommWait")) {
        EXPECT_EQ(c->args.at(1), 0);
        EXPECT_EQ(c->args.at(2), 0);
        out.push_back(c->args.at(0));
    }
    return out;
}

TEST(FileTransferTest, WaitsInSlicesOfFiftySeconds) {
    // The budget is cut into slices of 50 with the rest last: 120 gives 50, 50, 20 and 51 gives
    // 50, 1. Where fewer results than waits are listed, the script repeats its last one, so the
    // single time-out of the 300 row serves six waits.
    struct Case {
        int32_t budget;
        std::vector<int32_t> results;
        std::vector<int64_t> waits;
        int32_t outcome;
    } cases[] = {
        {30, {0}, {30}, 0},
        {120, {QXCOMM_TIMEOUT, QXCOMM_TIMEOUT, 0}, {50, 50, 20}, 0},
        {120, {QXCOMM_TIMEOUT, QXCOMM_TIMEOUT, QXCOMM_TIMEOUT}, {50, 50, 20}, QXCOMM_TIMEOUT},
        {120, {0}, {50}, 0},  // done within the first slice
        {120, {QXCOMM_TIMEOUT, QXCOMM_FILENOTFOUND}, {50, 50}, QXCOMM_FILENOTFOUND},
        {50, {QXCOMM_TIMEOUT}, {50}, QXCOMM_TIMEOUT},
        {51, {QXCOMM_TIMEOUT, -1}, {50, 1}, -1},
        {0, {0}, {0}, 0},
        {300, {QXCOMM_TIMEOUT}, {50, 50, 50, 50, 50, 50}, QXCOMM_TIMEOUT},
        {-5, {0}, {0}, 0},  // no budget: no wait, rather than a wait without end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.budget));
        fake::Reset();
        fake::Script("qxCommWait", c.results);
        hl::FileTransfer transfer;
        EXPECT_EQ(transfer.Listen(c.budget), c.outcome);
        // The listen has to come before the first wait, and one listen serves all the slices.
        EXPECT_EQ(fake::Names("qxComm").front(), "qxCommListen");
        EXPECT_EQ(hltest::LastCall("qxCommListen")->args, (std::vector<int64_t>{2}));
        EXPECT_EQ(fake::Count("qxCommListen"), 1);
        EXPECT_EQ(WaitSeconds(), c.waits);
    }
}

// Starts each test with a connected adapter and an empty timeline. The pool is counted before the
// connection is set up, so that TearDown can tell whether a message slot was kept.
class FileConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        hltest::FreshTerminal();
        poolBefore = hl::MessagePool::InUse();
        wire.Install();
        adapter.Init("10.0.1.1", 5000, "10.0.1.5");
        fake::Script("qxSocketOpen", {7});
        ASSERT_EQ(adapter.Connect(1), 1);
        connection.Attach(&adapter);
        connection.SetOwner(&owner);
        connection.SetOwnAddress(0x0A000105);
        // Must follow Attach, which sets the budget back to 0.
        connection.SetFileTimeout(30);
        hl::LanAdapter::Pump();
        ASSERT_EQ(adapter.ConnectState(), hl::kConnected);
        timeline.Clear();
    }
    void TearDown() override {
        // The messages made by the test go first, or the pool comparison below would count them as
        // leaked.
        DeleteMine();
        connection.Attach(&adapter);
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore) << "message slots leaked";
    }

    // A data message naming a file (or, with empty names, none), mine to delete.
    hl::Message* NewData(uint16_t type, uint16_t code, uint32_t sequence, bool namesFile = true,
                         uint32_t bodyLength = 100) {
        hl::Message* m =
            hltest::BuildMessage(DataWireOf(type, code, sequence, namesFile, bodyLength));
        // Sending does not take the message over, so it stays in this list until DeleteMine.
        mine.push_back(m);
        return m;
    }
    static Bytes DataWireOf(uint16_t type, uint16_t code, uint32_t sequence, bool namesFile = true,
                            uint32_t bodyLength = 100) {
        Bytes names = namesFile ? hltest::FileInfoSection(5001, "\\data", "DL_10.0.1.5.txt", "")
                                : hltest::FileInfoSection(5001, "", "", "");
        return hltest::DataWire(type, code, sequence, bodyLength, names);
    }
    void DeleteMine() {
        for (hl::Message* m : mine) hl::DeleteMessage(m);
        // Emptying the list lets a test call this after each row and TearDown call it again
        // without deleting a message twice.
        mine.clear();
    }

    // The order matters: owner is built with the address of timeline, and connection is destroyed
    // before the adapter it is attached to.
    FakeWire wire;
    hltest::Timeline timeline;
    hltest::RecordingOwner owner{&timeline};
    hl::LanAdapter adapter;
    hl::FileConnection connection;
    std::vector<hl::Message*> mine;
    uint32_t poolBefore = 0;
};

TEST_F(FileConnectionTest, AttachClearsTheFileBudget) {
    EXPECT_EQ(connection.FileTimeout(), 30);
    connection.Attach(&adapter);
    EXPECT_EQ(connection.FileTimeout(), 0);
}

TEST_F(FileConnectionTest, MessagesWithoutFileMoveNoFile) {
    hl::Message* m = hl::NewMessage(hl::kTypeResult, 20, 9);
    // The first send is refused, so the message is finished by the pump. That path must not start
    // a file either.
    wire.sendPlan = {FakeWire::kBlock};
    EXPECT_EQ(connection.SendMessage(m), 1);
    hl::LanAdapter::Pump();
    EXPECT_EQ(timeline.Trace().back(), "SendFin(Result)\t[9][20][ a000105]\r\n");
    hl::DeleteMessage(m);

    wire.Feed(hltest::Header(4, 20, 12, 10));
    hl::LanAdapter::Pump();
    EXPECT_EQ(owner.arrived.size(), 1u);
    EXPECT_EQ(fake::Count("qxCommListen"), 0);
}

TEST_F(FileConnectionTest, WritableWithNothingOwedDoesNothing) {
    hl::Message* m = hl::NewMessage(hl::kTypeQuery, 20, 9);
    ASSERT_EQ(connection.SendMessage(m), 1);
    hl::DeleteMessage(m);
    // The message has gone out in full by now; with the timeline cleared, any send or trace from
    // OnWritable would show.
    timeline.Clear();
    connection.OnWritable();
    EXPECT_TRUE(timeline.Get().empty());
}

TEST_F(FileConnectionTest, FileFollowsTheLastByteOfASentRequest) {
    // The owner gets a small code rather than the platform result: 0 stays 0, a missing file
    // becomes 3, and a time-out or other failure while sending becomes 1. The trace line keeps the
    // raw value.
    struct Case {
        int32_t wait;
        const char* line;
        int32_t code;
    } cases[] = {
        {0, "SendFile(0)\r\n", 0},
        {QXCOMM_FILENOTFOUND, "SendFile(-309)\r\n", 3},
        {QXCOMM_TIMEOUT, "SendFile(-312)\r\n", 1},
        {-1, "SendFile(-1)\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        timeline.Clear();
        fake::Script("qxCommWait", {c.wait});
        EXPECT_EQ(connection.SendMessage(NewData(hl::kTypeRequest, 40, 70)), 1);
        Lines tail = timeline.Get();
        // Only the last six entries count here; the calls that sent the bytes come before them.
        tail.erase(tail.begin(), tail.end() - 6);
        EXPECT_EQ(tail, (Lines{"SendFin(Request)\t[70][40][ a000105]\r\n",
                               "SendFile ListenStart(30)\r\n", "qxCommListen", "qxCommWait", c.line,
                               "> OnFileResult(" + std::to_string(c.code) + ")"}));
        EXPECT_EQ(hltest::LastCall("qxCommWait")->args.at(0), 30);
        DeleteMine();
    }
}

TEST_F(FileConnectionTest, BlockedRequestStartsItsFileFromTheWritableThatFinishesIt) {
    // Sixty bytes are taken and then the wire blocks, so SendMessage returns with the request
    // unfinished. Listening at that point would be too early, as the host does not have the whole
    // request yet.
    wire.sendPlan = {60, FakeWire::kBlock};
    ASSERT_EQ(connection.SendMessage(NewData(hl::kTypeRequest, 40, 71, true, 3000)), 1);
    EXPECT_EQ(fake::Count("qxCommListen"), 0);
    hl::LanAdapter::Pump();
    EXPECT_EQ(fake::Count("qxCommListen"), 1);
    EXPECT_EQ(timeline.Get().back(), "> OnFileResult(0)");
    // The bytes match one undivided message, so the part sent after the block neither repeats nor
    // skips any.
    EXPECT_EQ(wire.sent, DataWireOf(1, 40, 71, true, 3000));
}

// A file moves only if both conditions hold, a file-transfer code and a filled-in name. Each row
// breaks at least one of them, and is tried both as a sent message and as a received response.
TEST_F(FileConnectionTest, OnlyFileCodesWithNamesMoveAFile) {
    struct Case {
        uint16_t type;
        uint16_t code;
        bool names;
    } cases[] = {
        {hl::kTypeRequest, 20, true},   // a file-access request carries no file
        {hl::kTypeRequest, 30, false},  // a file-transfer request naming nothing
        {hl::kTypeResponse, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        timeline.Clear();
        ASSERT_EQ(connection.SendMessage(NewData(c.type, c.code, 72, c.names)), 1);
        // The send ends with its SendFin line and no SendFile line comes after it.
        EXPECT_EQ(timeline.Trace().back().compare(0, 8, "SendFin("), 0);
        EXPECT_EQ(fake::Count("qxCommListen"), 0);
        wire.Feed(DataWireOf(2, c.code, 73, c.names));
        hl::LanAdapter::Pump();  // header and body in one pass
        EXPECT_EQ(fake::Count("qxCommListen"), 0);
        EXPECT_EQ(timeline.Get().back(), "> OnResponse");
        DeleteMine();
    }
}

TEST_F(FileConnectionTest, ReceivedResponseWaitsForItsFile) {
    // A time-out on the receiving side is reported as 2, where the sending side reports 1. A
    // failed file also drops the response, so the owner sees OnFileResult but no OnResponse.
    struct Case {
        int32_t wait;
        Lines tail;
    } cases[] = {
        {0,
         {"RecvFile ListenStart(30)\r\n", "qxCommListen", "qxCommWait",
          "RecvFileOK(Response)\t[80][31][ a000105]\r\n",
          "Response Arrival\t[80][31][ a000105]\r\n", "> OnResponse"}},
        {QXCOMM_TIMEOUT,
         {"RecvFile ListenStart(30)\r\n", "qxCommListen", "qxCommWait", "> OnFileResult(2)",
          "Drop(-)(Response)\t[80][31][ a000105]\r\n"}},
        {QXCOMM_FILENOTFOUND,
         {"RecvFile ListenStart(30)\r\n", "qxCommListen", "qxCommWait", "> OnFileResult(3)",
          "Drop(QXCOMM_FILENOTFOUND)(Response)\t[80][31][ a000105]\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        timeline.Clear();
        owner.arrived.clear();
        fake::Script("qxCommWait", {c.wait});
        const Bytes message = DataWireOf(2, 31, 80);
        // The first 12 bytes are the header; the rest is fed separately to catch a listen that
        // starts on the header alone.
        wire.Feed(Bytes(message.begin(), message.begin() + 12));
        hl::LanAdapter::Pump();
        EXPECT_EQ(fake::Count("qxCommListen"), 0);  // not before the message is complete
        wire.Feed(Bytes(message.begin() + 12, message.end()));
        hl::LanAdapter::Pump();
        Lines tail = timeline.Get();
        tail.erase(tail.begin(), tail.end() - static_cast<long>(c.tail.size()));
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(owner.arrived.size(), c.wait == 0 ? 1u : 0u);
        // Delivered or dropped, the message leaves the connection and its slot returns to the
        // pool, so the next row can receive again.
        EXPECT_EQ(connection.Incoming(), nullptr);
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);
    }
}

}  // namespace
