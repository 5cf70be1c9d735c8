// hcPortOpen, hcPortClose and the request calls on the fake terminal, with
// the scripted host on its socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/port_flags.h"
#include "engine/client.h"
#include "hostlink.h"
#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"
#include "scripted_host.h"

namespace {

using hostsim::Seen;

// Drives the public port and request calls against a fake terminal and a scripted host, and checks
// which terminal calls were made, in what order, and which trace lines were written. Opening
// brings up a radio or network link, may run an exchange with the host, and leaves global flags
// behind that closing relies on to pick the link and to decide whether it may be closed. Requests
// are held by the client, so a failed one can be sent again by hcRetransmit. Scripted results, the
// call log and the host's behaviour persist within a test, so the order of scripting, clearing and
// calling matters.
constexpr uint32_t kNetwork = 0x01000000;

class PortCallsTest : public hostsim::ClientFixture {
protected:
    // Link and settings calls, and the host exchange's socket opening.
    std::vector<std::string> LinkCalls() const {
        // Keeps the order of the calls and drops the rest, so the tests can compare whole
        // sequences without depending on unrelated terminal calls.
        std::vector<std::string> out;
        for (const std::string& n : fake::Names()) {
            if (n == "qxRfOpen" || n == "qxRfClose" || n == "qxNetworkOpen" ||
                n == "qxNetworkClose" || n == "qxSocketOpen") {
                out.push_back(n);
            }
        }
        return out;
    }
    std::vector<std::string> TracedWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : TraceLines()) {
            // Compares the start of the line only, so "qx" collects the link error lines whatever
            // code they end with.
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        }
        return out;
    }
};

// ------------------------------------------------------------- link

TEST_F(PortCallsTest, LinkAttempts) {
    struct Case {
        const char* name;
        uint32_t options;
        // Results the terminal returns in turn. The last one repeats, so {-1} is enough to fail
        // all three attempts.
        std::vector<int32_t> script;
        HcResult result;
        // An "already up" answer is traced as an error too, although the open succeeds.
        std::vector<std::string> errorLines;
        // Set when someone else had the link up before the open; hcPortClose then leaves it alone,
        // which is why those rows list no close call.
        uint32_t alreadyUp;
        std::vector<std::string> calls;  // open and the close of hcPortClose after it
    };
    // Three attempts are made at most. The code for "already up" depends on the link: -3 ends the
    // radio's attempts with success but is an ordinary failure on the network, where -2 has that
    // meaning.
    const Case cases[] = {
        {"radio up", 0, {0}, HC_OK, {}, 0, {"qxRfOpen", "qxRfClose"}},
        {"radio already up", 0, {-3}, HC_OK, {"qxRfOpenError(-3)"}, 1, {"qxRfOpen"}},
        {"radio up at the third attempt",
         0,
         {-1, -1, 0},
         HC_OK,
         {"qxRfOpenError(-1)", "qxRfOpenError(-1)"},
         0,
         {"qxRfOpen", "qxRfOpen", "qxRfOpen", "qxRfClose"}},
        {"radio fails three times",
         0,
         {-1},
         HC_E_OPEN,
         {"qxRfOpenError(-1)", "qxRfOpenError(-1)", "qxRfOpenError(-1)"},
         0,
         {"qxRfOpen", "qxRfOpen", "qxRfOpen", "qxRfClose"}},
        // A positive result is a failed attempt as much as a negative one.
        {"radio answers positive failures",
         0,
         {5},
         HC_E_OPEN,
         {"qxRfOpenError(5)", "qxRfOpenError(5)", "qxRfOpenError(5)"},
         0,
         {"qxRfOpen", "qxRfOpen", "qxRfOpen", "qxRfClose"}},
        {"network already up",
         kNetwork,
         {-2},
         HC_OK,
         {"qxNetworkOpenError(-2)"},
         1,
         {"qxNetworkOpen"}},
        {"radio's already-up code on the network",
         kNetwork,
         {-3},
         HC_E_OPEN,
         {"qxNetworkOpenError(-3)", "qxNetworkOpenError(-3)", "qxNetworkOpenError(-3)"},
         0,
         {"qxNetworkOpen", "qxNetworkOpen", "qxNetworkOpen", "qxNetworkClose"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one test, so each gets a fresh fixture by hand. The framework makes its
        // own SetUp and TearDown calls around the loop, so both must stand being run twice in a
        // row.
        SetUp();
        const char* open = c.options == kNetwork ? "qxNetworkOpen" : "qxRfOpen";
        fake::Script(open, c.script);
        EXPECT_EQ(hcPortOpen(0, nullptr, c.options, nullptr, nullptr), c.result);
        EXPECT_EQ(TracedWith("qx"), c.errorLines);
        EXPECT_EQ(hl::gLinkAlreadyUp, c.alreadyUp);
        EXPECT_EQ(hl::gPortOpen, c.result == HC_OK ? 1u : 0u);
        // The port settings are read only after the link is up, so a failed open never gets to
        // them.
        EXPECT_EQ(fake::Count("qxGetHostPorts"), c.result == HC_OK ? 1 : 0);
        // Closing reports success after a failed open as well.
        EXPECT_EQ(hcPortClose(), HC_OK);
        EXPECT_EQ(LinkCalls(), c.calls);
        if (c.options == kNetwork) {
            for (const fake::Call& call : fake::Calls()) {
                if (call.name == "qxNetworkOpen") {
                    // The close must carry the same first argument as the open.
                    EXPECT_EQ(call.args, (std::vector<int64_t>{5, 2}));
                }
                if (call.name == "qxNetworkClose") {
                    EXPECT_EQ(call.args, (std::vector<int64_t>{5}));
                }
            }
        }
        TearDown();
    }
}

TEST_F(PortCallsTest, OptionsChooseTheLinkAndTheOpeningExchange) {
    struct Case {
        uint32_t options;
        const char* link;
        bool exchange;
    };
    // The network is chosen when the upper half is exactly 0x0100, and that half is then left out
    // of account, so 0x01000000 asks for no exchange. Otherwise the radio is used with the options
    // as they are, and since 0x01010000 is not zero it brings the exchange although its low bit is
    // clear.
    const Case cases[] = {
        {0x00000000, "qxRfOpen", false},
        {0x01000000, "qxNetworkOpen", false},
        {0x01000001, "qxNetworkOpen", true},
        {0x03000001, "qxRfOpen", true},  // upper half not exactly 0x0100
        {0x01010000, "qxRfOpen", true},  // ditto; the options stay whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SetUp();
        EXPECT_EQ(hcPortOpen(0, nullptr, c.options, nullptr, nullptr), HC_OK);
        EXPECT_EQ(LinkCalls()[0], c.link);
        EXPECT_EQ(fake::Count("qxSocketOpen"), c.exchange ? 1 : 0);
        // The opening exchange is a single message to the host, and its answer sets the terminal's
        // clock once.
        EXPECT_EQ(host.seen.size(), c.exchange ? 1u : 0u);
        EXPECT_EQ(fake::Count("qxSetLocalTime"), c.exchange ? 1 : 0);
        TearDown();
    }
}

TEST_F(PortCallsTest, OpenWhileOpenChangesNothing) {
    ASSERT_EQ(hcPortOpen(0, nullptr, kNetwork, nullptr, nullptr), HC_OK);
    // Clears the first open from the log, so an empty list below means the second open touched no
    // link.
    fake::ClearCalls();
    // These options would choose the radio. Had the refused call switched the mode, the close
    // below would take down the wrong link.
    EXPECT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_E_ALREADY_OPEN);
    EXPECT_EQ(hl::gNetworkMode, 1u);
    EXPECT_TRUE(LinkCalls().empty());
    EXPECT_EQ(hcPortClose(), HC_OK);
    EXPECT_EQ(LinkCalls(), (std::vector<std::string>{"qxNetworkClose"}));
}

TEST_F(PortCallsTest, LinkBroughtUpHereIsClosedEvenAfterAnOpenThatFoundItUp) {
    // The first open finds the radio up, the second brings it up itself. The flag must be renewed
    // by each open; a stale 1 would leave the radio on after the second close.
    fake::Script("qxRfOpen", {-3, 0});
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    ASSERT_EQ(hcPortClose(), HC_OK);
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    EXPECT_EQ(hl::gLinkAlreadyUp, 0u);
    ASSERT_EQ(hcPortClose(), HC_OK);
    // No close stands between the two opens, because the first one did not own the link.
    EXPECT_EQ(LinkCalls(), (std::vector<std::string>{"qxRfOpen", "qxRfOpen", "qxRfClose"}));
}

TEST_F(PortCallsTest, FailedOpeningExchangeClosesTheLinkUnlessSomeoneElseOwnsIt) {
    host.refuse = true;
    gReqTimeOut = 2;
    EXPECT_EQ(hcPortOpen(0, nullptr, 1, nullptr, nullptr), HC_E_OPEN);
    EXPECT_EQ(hl::gPortOpen, 0u);
    EXPECT_TRUE(Traced("qxRfClose"));
    // Two attempts, each on a socket of its own.
    EXPECT_EQ(LinkCalls(),
              (std::vector<std::string>{"qxRfOpen", "qxSocketOpen", "qxSocketOpen", "qxRfClose"}));

    // The link was up already: it is not closed, the result is the same.
    host.answer = [](hostsim::ScriptedHost&, const Seen&) {};  // no TimeSetting reply
    host.refuse = false;
    fake::ClearCalls();
    fake::Script("qxRfOpen", {-3});
    EXPECT_EQ(hcPortOpen(0, nullptr, 1, nullptr, nullptr), HC_E_OPEN);
    EXPECT_EQ(LinkCalls(), (std::vector<std::string>{"qxRfOpen", "qxSocketOpen"}));
}

TEST_F(PortCallsTest, CloseWithoutOpenClosesTheRadio) {
    EXPECT_EQ(hcPortClose(), HC_OK);
    // With no earlier open there is no network mode and no "already up" mark, so the close falls
    // to the radio.
    EXPECT_EQ(LinkCalls(), (std::vector<std::string>{"qxRfClose"}));
    EXPECT_TRUE(Traced("hcPortClose end (0)"));
}

// ----------------------------------------------- settings and addresses

TEST_F(PortCallsTest, HostRecordGivesThePortsAndStoresOnlyTheFilePort) {
    HcHostPorts ports{};
    ports.hostPort = 6000;
    ports.filePort = 6001;
    // The address is read from its highest byte down: 0x0a000009 is 10.0.0.9.
    ASSERT_EQ(hcPortOpen(0x0a000009, &ports, 0, nullptr, nullptr), HC_OK);
    EXPECT_TRUE(Traced("host = 10.0.0.9:6000,6001"));
    const uint8_t* stored = fake::GetState().hostPorts;
    // The stored settings hold the host port at offset 0 and the file port at offset 6. The
    // connection uses 6000 all the same, as the client's ports show below.
    EXPECT_EQ(hl::LoadU16(stored), 5000) << "the terminal keeps its host port";
    EXPECT_EQ(hl::LoadU16(stored + 6), 6001);
    EXPECT_STREQ(client().HostText(), "10.0.0.9");
    EXPECT_STREQ(client().OwnText(), "10.0.1.5");
    EXPECT_EQ(client().HostPort(), 6000);
    EXPECT_EQ(client().FilePort(), 6001);
}

TEST_F(PortCallsTest, WithoutArgumentsTheTerminalSettingsApply) {
    uint8_t address[4] = {192, 168, 0, 1};
    std::memcpy(fake::GetState().hostAddress, address, 4);
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    EXPECT_TRUE(Traced("host = 192.168.0.1:5000,5001"));
    // Settings that were not passed in must not be written back to the terminal.
    EXPECT_EQ(fake::Count("qxSetHostPorts"), 0);
    EXPECT_EQ(fake::Count("qxSetLinkProfile"), 0);
    EXPECT_EQ(fake::Count("qxSetLinkCode"), 0);
    EXPECT_EQ(client().HostPort(), 5000);
    EXPECT_EQ(client().FilePort(), 5001);
    EXPECT_TRUE(Traced("hcPortOpen end (0)"));
}

TEST_F(PortCallsTest, LinkProfileAndCodeReachTheTerminalAsRecords) {
    HcLinkProfile profile{};
    profile.value = 0x01020304;
    for (int i = 0; i < 32; ++i) profile.data[i] = static_cast<uint8_t>(0x40 + i);
    // Thirteen bytes with no terminator, so the length has to come from the record and not from a
    // string function.
    const uint8_t code[13] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'c', 'o', 'd', 'e', '!', '?'};
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, &profile, code), HC_OK);

    const fake::Call* p = nullptr;
    const fake::Call* k = nullptr;
    bool codeWiped = false;  // the record handed over is cleared once the terminal has it
    for (const fake::Call& c : fake::Calls()) {
        if (c.name == "qxSetLinkProfile") p = &c;
        if (c.name == "qxSetLinkCode") k = &c;
        // Expects a clearing of 17 bytes, the 4-byte length and the 13-byte code, at the very
        // address given to qxSetLinkCode. Until that call has been seen there is no address to
        // match, so an earlier clearing does not count.
        const std::vector<int64_t> wipe = {k != nullptr ? k->args.at(0) : 0, 0, 17};
        if (k != nullptr && c.name == "qxMemSet" && c.args == wipe) codeWiped = true;
    }
    EXPECT_TRUE(codeWiped) << "a copy of the link code is left behind";
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->args.at(0), 0);
    // The value goes out little-endian, 0x01020304 as 4, 3, 2, 1, followed by the 32 data bytes.
    std::vector<uint8_t> expected = {4, 3, 2, 1};
    for (int i = 0; i < 32; ++i) expected.push_back(static_cast<uint8_t>(0x40 + i));
    EXPECT_EQ(p->bytes, expected);
    ASSERT_NE(k, nullptr);
    std::vector<uint8_t> record = {13, 0, 0, 0};
    record.insert(record.end(), code, code + 13);
    EXPECT_EQ(k->bytes, record);
    for (const std::string& line : TraceLines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << "the link code stays out of the log";
    }

    // A code whose first byte is 0 goes with length 0, its bytes all the same.
    ASSERT_EQ(hcPortClose(), HC_OK);
    const uint8_t empty[13] = {0, 'x'};
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, empty), HC_OK);
    // The last match wins, so this ends on the record of the second open.
    for (const fake::Call& c : fake::Calls()) {
        if (c.name == "qxSetLinkCode") k = &c;
    }
    std::vector<uint8_t> emptyRecord = {0, 0, 0, 0};
    emptyRecord.insert(emptyRecord.end(), empty, empty + 13);
    EXPECT_EQ(k->bytes, emptyRecord);
}

// ---------------------------------------------------------- requests

TEST_F(PortCallsTest, ClosedPortHoldsTheRequestForTheRetransmission) {
    // The call fails because the port is closed, yet the request has been built and stays pending.
    EXPECT_EQ(hcSendRequest(1), HC_E_NOT_OPEN);
    ASSERT_NE(client().Pending(), nullptr);
    // Noted now so that the retransmission can be shown to send the same request and not a newly
    // numbered one.
    uint32_t sequence = client().Pending()->Sequence();
    // The call returns before it reads the terminal setting, so there is nothing to restore.
    EXPECT_EQ(fake::Count("qxGetSysValue"), 0);
    EXPECT_TRUE(Traced("hcSendRequest end (-2016)"));
    EXPECT_EQ(hcRetransmit(), HC_E_NOT_OPEN);
    EXPECT_NE(client().Pending(), nullptr) << "a retransmission on a closed port keeps it";

    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    ASSERT_EQ(hcRetransmit(), HC_OK);
    // Options 0 bring no opening exchange, so the first message the host sees is the held request.
    ASSERT_FALSE(host.seen.empty());
    EXPECT_EQ(host.seen[0].type, hl::kTypeRequest);
    EXPECT_EQ(host.seen[0].sequence, sequence);
    EXPECT_EQ(gResDB.value1, 4711);
    EXPECT_TRUE(Traced("hcRetransmit end (0)"));
}

TEST_F(PortCallsTest, CodeOfNoKind) {
    // Puts a request in place first, which shows that a code of no kind drops the old one instead
    // of leaving it for a retransmission.
    client().PrepareRequest(1, 1);
    // On a closed port the closed state is reported, not the bad code; once the port is open the
    // same code gives HC_E_CREATE.
    EXPECT_EQ(hcSendRequest2(99), HC_E_NOT_OPEN);
    EXPECT_EQ(client().Pending(), nullptr) << "nothing is held afterwards";

    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    EXPECT_EQ(hcSendRequest(99), HC_E_CREATE);
    EXPECT_EQ(fake::Count("qxSocketOpen"), 0);
    EXPECT_EQ(hcRetransmit(), HC_E_NO_REQUEST);
}

TEST_F(PortCallsTest, VersionTwoSlotNamingForeignMemoryIsRefused) {
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    hcInit();
    static const char kOutside[] = "not library storage";
    struct Case {
        const char* what;
        uint32_t address;
        uint16_t length;
    };
    ASSERT_EQ(gReqFAccess2.data.address, 0u);  // hcInit empties every slot
    ASSERT_EQ(hcSetVariableData2(76, "abc", 3), HC_OK);
    // A reference the library made itself, kept for the length case and for the valid request at
    // the end.
    const uint32_t inPool = gReqFAccess2.data.address;
    const Case cases[] = {
        // An address the application made up names no storage of the library.
        {"foreign address", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kOutside)), 5},
        {"small made-up number", 0x1234, 4},
        // A slot inside the pool whose length runs past its end.
        {"runs past the pool", inPool, 0xFFFF},
    };
    for (const Case& c : cases) {
        gReqFAccess2.data.address = c.address;
        gReqFAccess2.data.length = c.length;
        fake::ClearCalls();
        // The slot is checked while the request is being built, so no socket is opened.
        EXPECT_EQ(hcSendRequest2(20), HC_E_CREATE) << c.what;
        EXPECT_EQ(fake::Count("qxSocketOpen"), 0) << c.what;
    }
    HcResFAccess2 answer;
    std::memset(&answer, 0, sizeof answer);
    answer.value2 = 3;
    host.responseRecord = &answer;
    host.responseSize = sizeof answer;
    // With the reference and true length back in place the same record is accepted, so the
    // refusals above came from the slot alone.
    gReqFAccess2.data.address = inPool;
    gReqFAccess2.data.length = 3;
    EXPECT_EQ(hcSendRequest2(20), HC_OK) << "the pool's own slot is sent";
    EXPECT_EQ(gResFAccess2.value2, 3);
}

TEST_F(PortCallsTest, RequestIsBracketedBySavingAndRestoringTheSetting) {
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    // A value that differs from the 0 set during the request, so a missing restore would show.
    fake::GetState().sysValue = -1234;
    fake::ClearCalls();
    ASSERT_EQ(hcSendRequest(2), HC_OK);

    // Records the setting calls with their arguments and the socket opening in one list, because
    // their relative order is what counts: read, set to 0, communicate, put back.
    std::vector<std::string> bracket;
    for (const fake::Call& c : fake::Calls()) {
        if (c.name == "qxGetSysValue" || c.name == "qxSetSysValue") {
            std::string args;
            for (int64_t a : c.args) args += " " + std::to_string(a);
            bracket.push_back(c.name + args);
        }
        if (c.name == "qxSocketOpen") bracket.push_back(c.name);
    }
    EXPECT_EQ(bracket, (std::vector<std::string>{"qxGetSysValue 5 0", "qxSetSysValue 0",
                                                 "qxSocketOpen", "qxSetSysValue -1234"}));
    EXPECT_EQ(fake::GetState().sysValue, -1234);
    EXPECT_TRUE(Traced("hcSendRequest end (0)"));

    // The setting comes back after a failure too, with the failure passed on.
    host.refuse = true;
    // The restore has to run on the error path too, and must not replace the error that is
    // returned.
    EXPECT_EQ(hcSendRequest2(2), HC_E_OPEN);
    EXPECT_EQ(fake::GetState().sysValue, -1234);
    EXPECT_TRUE(Traced("hcSendRequest2 end (-2013)"));
}

TEST_F(PortCallsTest, RequestCallsReadTheTimeOutsAfresh) {
    ASSERT_EQ(hcPortOpen(0, nullptr, 0, nullptr, nullptr), HC_OK);
    host.refuse = true;
    // Changed after the open, so the values take effect only if the request calls read them again.
    // With 3 the refusing host sees three connection attempts.
    gReqTimeOut = 3;
    gFTPTimeOut = 99;
    EXPECT_EQ(hcSendRequest(1), HC_E_OPEN);
    EXPECT_EQ(fake::Count("qxSocketConnect"), 3);
    host.refuse = false;
    // The request that failed to connect is still pending, so it can be sent again once the host
    // accepts.
    ASSERT_EQ(hcRetransmit(), HC_OK);
    EXPECT_EQ(client().GetConnection().FileTimeout(), 99);
}

}  // namespace
