// The scripted fake terminal library that every other unit test relies on.
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pins down the rules by which the fake terminal library answers a call and records it. A call
// passes the interceptor first, then a hook set for its name, then a script, and ends at the
// built-in default; returning kDefault hands it to the next stage. Scripts, hooks, recorded calls
// and the state behind clock, files and settings are shared by the whole process, so the fixture
// resets them on both sides of a test.
class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { fake::Reset(); }
};

TEST_F(FakePlatformTest, ScriptGivesValuesInOrderAndRepeatsTheLast) {
    // Two values serve three calls: the first gets -1, the second and third get QX_RF_ALREADY_UP,
    // because the last value stays in force.
    fake::Script("qxRfOpen", {-1, QX_RF_ALREADY_UP});
    EXPECT_EQ(qxRfOpen(), -1);
    EXPECT_EQ(qxRfOpen(), QX_RF_ALREADY_UP);
    EXPECT_EQ(qxRfOpen(), QX_RF_ALREADY_UP);
    // Other names keep their default.
    EXPECT_EQ(qxRfClose(), 0);
}

TEST_F(FakePlatformTest, HookWinsOverScriptAndMayHandBack) {
    fake::Script("qxSocketRecv", {-1});
    int seen = 0;
    fake::SetHook("qxSocketRecv", [&](fake::CallContext& c) {
        ++seen;
        // Argument 2 is the buffer length. A request for 8 is served here with three bytes, while
        // a request for 1 has no room for them and falls through to the scripted -1.
        if (c.call.args[2] < 3) return fake::kDefault;
        std::memcpy(c.pointers[0], "abc", 3);
        return 3;
    });
    char buf[8] = {};
    EXPECT_EQ(qxSocketRecv(4, buf, 8, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(qxSocketRecv(4, buf, 1, 0), -1);  // handed back to the script
    EXPECT_EQ(seen, 2);

    // A null hook removes the old one, so the script answers again and the counter stays at 2.
    fake::SetHook("qxSocketRecv", nullptr);
    EXPECT_EQ(qxSocketRecv(4, buf, 8, 0), -1);
    EXPECT_EQ(seen, 2);
}

TEST_F(FakePlatformTest, InterceptorSeesEveryCallFirstAndMayNarrowWhatTheHookSees) {
    fake::SetHook("qxSocketSend", [](fake::CallContext& c) {
        return static_cast<int32_t>(c.call.args.at(2));  // takes all it is offered
    });
    std::vector<std::string> seen;
    fake::SetInterceptor([&](fake::Call& c) {
        seen.push_back(c.name);
        if (c.name == "qxRfOpen") return -7;
        // The hook sees the narrowed length of 2 and returns it, as if the library had offered two
        // bytes. The record still shows the 5 that was passed.
        if (c.name == "qxSocketSend") c.args.at(2) = 2;
        return fake::kDefault;
    });
    EXPECT_EQ(qxRfOpen(), -7);
    EXPECT_EQ(qxSocketSend(3, "hello", 5, 0), 2);
    EXPECT_EQ(qxRfClose(), 0);  // handed on to the default
    EXPECT_EQ(seen, (std::vector<std::string>{"qxRfOpen", "qxSocketSend", "qxRfClose"}));
    // The record keeps what the library passed, and what it got back.
    ASSERT_EQ(fake::Calls().size(), 3u);
    EXPECT_EQ(fake::Calls()[0].result, -7);
    EXPECT_EQ(fake::Calls()[1].args.at(2), 5);
    EXPECT_EQ(fake::Calls()[1].result, 2);

    fake::SetInterceptor(nullptr);
    EXPECT_EQ(qxRfOpen(), 0);
}

TEST_F(FakePlatformTest, RecordsCallsWithArgumentsTextAndBytes) {
    // The elements not listed are zero. Comparing all 17 bytes below shows that recording does not
    // stop at the first zero.
    uint8_t code[17] = {13, 0, 0, 0, 'k', 'e', 'y'};
    qxSetLinkCode(code);
    uint8_t ports[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    qxSetHostPorts(ports);
    qxSocketSend(3, "hello", 5, 0);
    qxMessageBox("question", 68, "title", 0);
    qxSleep(2, 0);

    EXPECT_EQ(fake::Names(), (std::vector<std::string>{"qxSetLinkCode", "qxSetHostPorts",
                                                       "qxSocketSend", "qxMessageBox", "qxSleep"}));
    // The filter drops qxMessageBox and keeps the others in call order.
    EXPECT_EQ(fake::Names("qxS"), (std::vector<std::string>{"qxSetLinkCode", "qxSetHostPorts",
                                                            "qxSocketSend", "qxSleep"}));
    EXPECT_EQ(fake::Count("qxSleep"), 1);

    const auto& calls = fake::Calls();
    EXPECT_EQ(calls[0].bytes, std::vector<uint8_t>(code, code + 17));
    EXPECT_EQ(calls[1].bytes, std::vector<uint8_t>(ports, ports + 8));
    EXPECT_EQ(std::memcmp(fake::GetState().hostPorts, ports, 8), 0);
    EXPECT_EQ(std::string(calls[2].bytes.begin(), calls[2].bytes.end()), "hello");
    EXPECT_EQ(calls[2].args[0], 3);
    EXPECT_EQ(calls[2].args[2], 5);
    EXPECT_EQ(calls[3].text, "question");
    EXPECT_EQ(calls[3].args[1], 68);
    EXPECT_EQ(calls[4].args, (std::vector<int64_t>{2, 0}));

    fake::ClearCalls();
    EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(FakePlatformTest, ClockAndSettingsComeFromState) {
    fake::GetState().tickCount = 100;
    fake::GetState().tickStep = 250;
    // The step is added after the reading is taken, so the clock gives 100 first and then 100 +
    // 250 = 350.
    EXPECT_EQ(qxGetTickCount(), 100u);
    EXPECT_EQ(qxGetTickCount(), 350u);

    QxDate d{2030, 4, 5};
    QxTime t{6, 7, 8};
    qxSetLocalTime(&d, &t);
    QxDate d2{};
    QxTime t2{};
    qxGetLocalTime(&d2, &t2);
    EXPECT_EQ(d2.year, 2030);
    EXPECT_EQ(d2.day, 5);
    EXPECT_EQ(t2.second, 8);

    qxSetSysValue(-3);
    EXPECT_EQ(qxGetSysValue(5, 0), -3);

    uint8_t version[QX_VERSION_RECORD_SIZE] = {};
    EXPECT_EQ(qxGetVersionEx(version), 0);  // size field not filled in
    // The caller must put the record size into the first bytes, low byte first. With the size left
    // at zero the query returns 0.
    version[0] = QX_VERSION_RECORD_SIZE & 0xFF;
    version[1] = QX_VERSION_RECORD_SIZE >> 8;
    EXPECT_EQ(qxGetVersionEx(version), 1);
    EXPECT_EQ(version[QX_VERSION_MAJOR_OFFSET], 7);
}

TEST_F(FakePlatformTest, FilesOpenAppendSeekAndOverwrite) {
    EXPECT_LT(qxFileOpen("log", "r"), 0);
    EXPECT_FALSE(fake::FileExists("log"));

    fake::PutFile("log", "abcdef");
    int32_t h = qxFileOpen("log", "a");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(fake::GetState().files["log"].open);
    EXPECT_EQ(qxFileTell(h), 6);
    qxFileWriteText(h, "gh");
    // Opening with "a" only places the position at the end. After a seek to 0, writing XY replaces
    // "ab", and the text stays eight characters long.
    EXPECT_EQ(qxFileSeek(h, 0, 0), 0);
    qxFileWriteText(h, "XY");
    EXPECT_EQ(qxFileTell(h), 2);
    EXPECT_EQ(fake::FileText("log"), "XYcdefgh");
    EXPECT_EQ(qxFileClose(h), 0);
    EXPECT_FALSE(fake::GetState().files["log"].open);
    EXPECT_LT(qxFileTell(h), 0);

    // Mode "a" creates a missing file, whereas "r" failed above and left none behind.
    int32_t created = qxFileOpen("new", "a");
    EXPECT_GE(created, 0);
    EXPECT_TRUE(fake::FileExists("new"));
    int32_t reader = qxFileOpen("new", "r");
    EXPECT_LT(qxFileWriteText(reader, "no"), 0);  // "r" does not write
    EXPECT_EQ(fake::FileText("new"), "");
}

TEST_F(FakePlatformTest, SocketsFailByDefaultAndSetsWork) {
    EXPECT_LT(qxSocketOpen(2, 1, 6), 0);
    EXPECT_EQ(qxSocketHtons(0x1388), 0x8813);
    const uint8_t expected[4] = {192, 168, 0, 1};
    uint32_t a = qxSocketInetAddr("192.168.0.1");
    EXPECT_EQ(std::memcmp(&a, expected, 4), 0);
    EXPECT_EQ(qxSocketInetAddr("nowhere"), 0xFFFFFFFFu);

    QxFdSet set;
    // The filler makes sure that clearing really sets the count, rather than finding a zero
    // already there.
    std::memset(&set, 0x5A, sizeof set);
    qxSocketFdZero(&set);
    EXPECT_EQ(set.count, 0u);
    qxSocketFdSet(9, &set);
    // Adding a socket twice counts once, so 9, 9 and 4 give a count of 2.
    qxSocketFdSet(9, &set);
    qxSocketFdSet(4, &set);
    EXPECT_EQ(set.count, 2u);
    EXPECT_EQ(qxSocketFdIsSet(4, &set), 1);
    EXPECT_EQ(qxSocketFdIsSet(5, &set), 0);
}

TEST_F(FakePlatformTest, SprintfIsBounded) {
    char buf[6];
    std::memset(buf, '#', sizeof buf);
    // The size of 4 includes the terminating zero, which leaves room for "123". The result is the
    // number of characters stored, 3, not the 6 that the full number needs.
    EXPECT_EQ(qxSprintf(buf, 4, "%d", 123456), 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(buf[4], '#');
}

}  // namespace
