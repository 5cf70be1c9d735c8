// FileConnection and FileTransfer on the fake terminal library: the waits of a
// file transfer and the points where one follows a message.
#include "transport/file_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/control_messages.h"
#include "protocol/message_pool.h"
#include "tests/unit/transport_test_support.h"
#include "transport/lan_adapter.h"

namespace {

using hltest::FakeWire;
using Lines = std::vector<std::string>;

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
        EXPECT_EQ(fake::Names("qxComm").front(), "qxCommListen");
        EXPECT_EQ(hltest::LastCall("qxCommListen")->args, (std::vector<int64_t>{2}));
        EXPECT_EQ(fake::Count("qxCommListen"), 1);
        EXPECT_EQ(WaitSeconds(), c.waits);
    }
}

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
        connection.SetFileTimeout(30);
        hl::LanAdapter::Pump();
        ASSERT_EQ(adapter.ConnectState(), hl::kConnected);
        timeline.Clear();
    }
    void TearDown() override {
        connection.Attach(&adapter);
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore) << "message slots leaked";
    }

    FakeWire wire;
    hltest::Timeline timeline;
    hltest::RecordingOwner owner{&timeline};
    hl::LanAdapter adapter;
    hl::FileConnection connection;
    uint32_t poolBefore = 0;
};

TEST_F(FileConnectionTest, AttachClearsTheFileBudget) {
    EXPECT_EQ(connection.FileTimeout(), 30);
    connection.Attach(&adapter);
    EXPECT_EQ(connection.FileTimeout(), 0);
}

TEST_F(FileConnectionTest, MessagesWithoutFileMoveNoFile) {
    hl::Message* m = hl::NewMessage(hl::kTypeResult, 20, 9);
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
    timeline.Clear();
    connection.OnWritable();
    EXPECT_TRUE(timeline.Get().empty());
}

}  // namespace
