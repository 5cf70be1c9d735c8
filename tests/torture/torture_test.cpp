// One whole session on the fake terminal, then the same session again for
// every terminal call it makes, with that one call failed in each way it can
// fail. Whatever failed, every exported call returns a documented result, no
// message or payload slot stays taken, the trace log stays made of whole
// lines, and no call reports success for an exchange the failure broke: its
// response record holds what the host sent and its files moved.
//
// The runs can be shared out: TORTURE_SHARD=i/n runs every n-th one from i.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostlink.h"
#include "payload/payload_pool.h"
#include "scripted_host.h"
#include "tests/support/result_codes.h"

namespace {

using hostsim::Seen;

constexpr int32_t kResetError = 10054;
constexpr int32_t kNotSocketError = 10038;

// The ways one terminal call fails.
enum class Form { kNegative, kZero, kWouldBlock, kShort, kWaitTimeout };

const char* FormName(Form f) {
    switch (f) {
        case Form::kNegative:
            return "negative";
        case Form::kZero:
            return "0";
        case Form::kWouldBlock:
            return "would-block";
        case Form::kShort:
            return "short";
        case Form::kWaitTimeout:
            return "-312";
    }
    return "?";
}

bool Named(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == n) return true;
    }
    return false;
}

// The failure forms of a call as the clean run made it. Calls without a
// result, and those that only compute (text, memory, sets, the clock), have
// none.
std::vector<Form> FormsOf(const fake::Call& c) {
    if (Named(c.name, {"qxSocketSend", "qxSocketRecv"})) {
        std::vector<Form> forms = {Form::kNegative, Form::kZero, Form::kWouldBlock};
        if (c.result > 1) forms.push_back(Form::kShort);
        return forms;
    }
    if (c.name == "qxSocketSelect") return {Form::kNegative, Form::kZero};
    if (c.name == "qxCommWait") return {Form::kNegative, Form::kWaitTimeout};
    if (c.name == "qxFileWriteText") return {Form::kNegative, Form::kZero};
    if (c.name == "qxGetVersionEx") return {Form::kZero};
    if (Named(c.name,
              {"qxRfOpen",         "qxRfClose",        "qxNetworkOpen",    "qxNetworkClose",
               "qxSetHostPorts",   "qxSetLinkProfile", "qxSetLinkCode",    "qxSetSysValue",
               "qxSetLocalTime",   "qxSocketOpen",     "qxSocketBind",     "qxSocketConnect",
               "qxSocketShutdown", "qxSocketClose",    "qxSocketInetAddr", "qxCommListen",
               "qxQuRegister",     "qxQuNotify",       "qxQuPrepare",      "qxRestart",
               "qxMessageBox",     "qxShowMessage",    "qxFileOpen",       "qxFileClose",
               "qxFileSeek",       "qxFileTell"})) {
        return {Form::kNegative};
    }
    return {};
}

// One exported call of the session as it went.
struct Step {
    std::string what;
    HcResult result;
    size_t firstCall;  // its terminal calls, by position in the run
    size_t endCall;
};

// What a successful call of the clean run left behind, to hold later
// successes of the same call to.
struct Outcome {
    std::vector<uint8_t> record;  // the response record it filled
    int filesMoved = 0;           // file waits that ended with the file there
};

class TortureTest : public hostsim::ClientFixture {
protected:
    // The fault to inject, by position among the run's calls; none when
    // target is negative.
    long target = -1;
    Form form = Form::kNegative;
    bool injected = false;

    // Every call seen in this run, and the socket the library holds open.
    size_t seenCalls = 0;
    bool socketOpen = false;

    std::vector<Step> steps;
    std::vector<Outcome> outcomes;  // by step, from the clean run
    std::vector<std::string> problems;
    bool clean = true;

    HcResFAccess fileAccessRecord{};
    HcResFTrance transferRecord{};
    HcResUSER userRecord{};
    HcResDB2 dbRecord2{};
    HcResFAccess2 fileAccessRecord2{};
    HcResFTrance2 transferRecord2{};
    HcResUSER2 userRecord2{};
    bool silent = false;             // the host answers nothing about requests
    std::vector<uint32_t> received;  // sequences of the requests that reached the host

    void Install() {
        fake::SetInterceptor([this](fake::Call& c) { return Intercept(c); });
        fake::SetHook("qxCommWait", [](fake::CallContext&) { return 0; });
        received.clear();
        host.answer = [this](hostsim::ScriptedHost& h, const Seen& m) {
            if (m.type == hl::kTypeRequest) received.push_back(m.sequence);
            if (silent && (m.type == hl::kTypeRequest || m.type == hl::kTypeQuery)) return;
            // A Query about a request that never arrived asks for it again.
            if (m.type == hl::kTypeQuery &&
                std::find(received.begin(), received.end(), m.sequence) == received.end()) {
                h.ReplyAnswer(m.sequence, m.code, hl::kAnswerResend);
                return;
            }
            h.DefaultAnswer(m);
        };
        std::strcpy(hostRecord.list[0].text, "list text");
        fileAccessRecord.value1 = 20;
        fileAccessRecord.data[0] = 0x5a;
        transferRecord.value1 = 30;
        transferRecord.word1 = 31;
        userRecord.value1 = 40;
        userRecord.fileFlag = 1;
        std::strcpy(userRecord.directory, "\\host");
        std::strcpy(userRecord.fileName, "down.dat");
        dbRecord2.value1 = 12;
        dbRecord2.count = 1;
        dbRecord2.list[0].wordValue = 7;
        fileAccessRecord2.value1 = 22;
        transferRecord2.value1 = 32;
        userRecord2.value1 = 42;
        userRecord2.fileFlag = 1;
        std::strcpy(userRecord2.fileName, "down2.dat");
    }

    // Sockets the library does not hold fail, as on the terminal; then the
    // one fault of the run, if this is its call.
    int32_t Intercept(fake::Call& c) {
        const long position = static_cast<long>(seenCalls++);
        if (position == target) {
            injected = true;
            return Fail(c);
        }
        if (c.name == "qxSocketOpen") {
            if (socketOpen) return -1;
            socketOpen = true;
            return hostsim::kSocket;
        }
        if (c.name == "qxSocketClose") {
            if (!Ours(c.args.at(0))) return NotSocket();
            socketOpen = false;
            host.DropConnection();
            return fake::kDefault;
        }
        if (Named(c.name, {"qxSocketSend", "qxSocketRecv", "qxSocketBind", "qxSocketConnect",
                           "qxSocketShutdown"}) &&
            !Ours(c.args.at(0))) {
            return NotSocket();
        }
        if (c.name == "qxSocketSelect") {
            for (int i : {1, 2}) {
                const auto* set = reinterpret_cast<const QxFdSet*>(c.args.at(i));
                for (uint32_t s = 0; set != nullptr && s < set->count; ++s) {
                    if (!Ours(set->sockets[s])) return NotSocket();
                }
            }
        }
        return fake::kDefault;
    }
    bool Ours(int64_t socket) const { return socketOpen && socket == hostsim::kSocket; }
    static int32_t NotSocket() {
        fake::GetState().lastSocketError = kNotSocketError;
        return -1;
    }

    int32_t Fail(fake::Call& c) {
        switch (form) {
            case Form::kNegative:
                // -1 is also the no-address answer of qxSocketInetAddr.
                fake::GetState().lastSocketError = kResetError;
                return -1;
            case Form::kZero:
                return 0;
            case Form::kWouldBlock:
                fake::GetState().lastSocketError = QX_WSA_WOULDBLOCK;
                return -1;
            case Form::kShort: {
                // Half of what the call took or gave in the clean run: the
                // host then moves only those bytes.
                const int32_t clean = baseline.at(static_cast<size_t>(target)).result;
                c.args.at(2) = clean / 2;
                return fake::kDefault;
            }
            case Form::kWaitTimeout:
                return QXCOMM_TIMEOUT;
        }
        return fake::kDefault;
    }

    // ---------------------------------------------------------- the session

    void Call(const std::string& what, const std::function<HcResult()>& call,
              std::vector<uint8_t> (*record)() = nullptr) {
        const size_t first = fake::Calls().size();
        const HcResult result = call();
        const size_t end = fake::Calls().size();
        const size_t index = steps.size();
        steps.push_back({what, result, first, end});
        if (!IsDocumentedResult(result)) {
            Problem(what + " returned " + std::to_string(result));
        }
        Outcome now;
        if (record != nullptr) now.record = record();
        for (size_t i = first; i < end; ++i) {
            const fake::Call& c = fake::Calls()[i];
            if (c.name == "qxCommWait" && c.result == 0) ++now.filesMoved;
        }
        if (clean) {
            outcomes.push_back(now);
            return;
        }
        if (result != HC_OK || index >= outcomes.size()) return;
        const Outcome& expected = outcomes[index];
        if (now.record != expected.record) Problem(what + " succeeded without the host's record");
        if (now.filesMoved < expected.filesMoved) {
            Problem(what + " succeeded without its file");
        }
    }

    template <typename T>
    static std::vector<uint8_t> BytesOf(const T& record) {
        const auto* p = reinterpret_cast<const uint8_t*>(&record);
        return std::vector<uint8_t>(p, p + sizeof record);
    }

    void Respond(const void* record, uint32_t size) {
        host.responseRecord = record;
        host.responseSize = size;
    }

    void Session() {
        ASSERT_EQ(hcNotifyNebuSCBinfo("TORTURE", 0x0102), HC_OK);
        gReqTimeOut = 4;
        HcHostPorts ports{};
        ports.hostPort = 6000;
        ports.filePort = 6001;
        HcLinkProfile profile{};
        profile.value = 3;
        const uint8_t code[13] = {'c', 'o', 'd', 'e'};
        Call("hcPortOpen", [&] { return hcPortOpen(0, &ports, 1, &profile, code); });
        // The clock of the opening exchange stands for its response record.
        if (!steps.empty() && steps.back().result == HC_OK && !ClockSet(steps.back())) {
            Problem("hcPortOpen succeeded without setting the clock");
        }

        // hcInit empties the version-2 records: fill them after it.
        ASSERT_EQ(hcInit(), HC_OK);
        ASSERT_EQ(hcSetVariableData2(0, "variable", 8), HC_OK);
        std::memset(&gReqFTrance, 0, sizeof gReqFTrance);
        std::strcpy(gReqFTrance.directory, "\\data");
        std::strcpy(gReqFTrance.fileName, "up.dat");
        std::strcpy(gReqFTrance2.directory, "\\data");
        std::strcpy(gReqFTrance2.fileName, "up2.dat");
        std::memset(&gReqUSER, 0, sizeof gReqUSER);
        gReqUSER.fileFlag = 1;
        std::strcpy(gReqUSER.fileName, "user.dat");
        gReqUSER2.fileFlag = 1;
        std::strcpy(gReqUSER2.fileName, "user2.dat");

        struct Request {
            uint16_t code;
            int version;
            const void* record;
            uint32_t size;
            std::vector<uint8_t> (*filled)();
        };
        const Request requests[] = {
            {1, 1, &hostRecord, sizeof hostRecord, [] { return BytesOf(gResDB); }},
            {20, 1, &fileAccessRecord, sizeof fileAccessRecord,
             [] { return BytesOf(gResFAccess); }},
            {30, 1, &transferRecord, sizeof transferRecord, [] { return BytesOf(gResFTrance); }},
            {40, 1, &userRecord, sizeof userRecord, [] { return BytesOf(gResUSER); }},
            {1, 2, &dbRecord2, sizeof dbRecord2, [] { return BytesOf(gResDB2); }},
            {21, 2, &fileAccessRecord2, sizeof fileAccessRecord2,
             [] { return BytesOf(gResFAccess2); }},
            {30, 2, &transferRecord2, sizeof transferRecord2, [] { return BytesOf(gResFTrance2); }},
            {40, 2, &userRecord2, sizeof userRecord2, [] { return BytesOf(gResUSER2); }},
        };
        for (const Request& r : requests) {
            ClearResponses();
            Respond(r.record, r.size);
            const std::string what = (r.version == 1 ? "hcSendRequest(" : "hcSendRequest2(") +
                                     std::to_string(r.code) + ")";
            Call(
                what,
                [&] { return r.version == 1 ? hcSendRequest(r.code) : hcSendRequest2(r.code); },
                r.filled);
        }

        // The host lets a request run out of time, then answers the Query.
        ClearResponses();
        Respond(&hostRecord, sizeof hostRecord);
        silent = true;
        Call(
            "hcSendRequest(5)", [] { return hcSendRequest(5); }, [] { return BytesOf(gResDB); });
        silent = false;
        ClearResponses();
        Call(
            "hcRetransmit", [] { return hcRetransmit(); }, [] { return BytesOf(gResDB); });

        Call("hcUpdateApplication", [] { return hcUpdateApplication(); });
        Call("hcPortClose", [] { return hcPortClose(); });
    }

    bool ClockSet(const Step& s) const {
        for (size_t i = s.firstCall; i < s.endCall; ++i) {
            const fake::Call& c = fake::Calls()[i];
            if (c.name == "qxSetLocalTime" && c.bytes.size() == 7 && c.bytes[0] == (2031 & 0xFF) &&
                c.bytes[3] == 5 && c.bytes[6] == 8) {
                return true;
            }
        }
        return false;
    }

    static void ClearResponses() {
        std::memset(&gResDB, 0, sizeof gResDB);
        std::memset(&gResFAccess, 0, sizeof gResFAccess);
        std::memset(&gResFTrance, 0, sizeof gResFTrance);
        std::memset(&gResUSER, 0, sizeof gResUSER);
        std::memset(&gResDB2, 0, sizeof gResDB2);
        std::memset(&gResFAccess2, 0, sizeof gResFAccess2);
        std::memset(&gResFTrance2, 0, sizeof gResFTrance2);
        std::memset(&gResUSER2, 0, sizeof gResUSER2);
    }

    // ------------------------------------------------------------- checks

    void Problem(const std::string& what) { problems.push_back(what); }

    // Each line is the header, the wrap marker, or one stamp and its text,
    // ended by CR LF.
    void CheckTraceLines() {
        const std::string text = fake::FileText("__reqlog.l0g");
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find("\r\n", at);
            if (end == std::string::npos) {
                Problem("trace ends inside a line: " + text.substr(at, 60));
                return;
            }
            const std::string line = text.substr(at, end - at);
            at = end + 2;
            if (line == "v1.0.1.0" || line == "***end***") continue;
            if (!Stamped(line, 0) || Stamped(line, 8)) {
                Problem("trace line not whole: " + line.substr(0, 60));
                return;
            }
        }
    }
    static bool Stamped(const std::string& line, size_t at) {
        if (line.size() < at + 8 || line[at] != '[' || line[at + 6] != ']' ||
            line[at + 7] != '\t') {
            return false;
        }
        for (size_t i = at + 1; i < at + 6; ++i) {
            if (line[i] < '0' || line[i] > '9') return false;
        }
        return true;
    }

    // One run of the session: fresh terminal, client and host.
    void Run() {
        SetUp();
        Install();
        socketOpen = false;
        seenCalls = 0;
        injected = false;
        steps.clear();
        problems.clear();
        Session();
        hl::Client::ResetForTest();
        if (hl::MessagePool::InUse() != poolBefore) Problem("message slots leaked");
        if (hl::PayloadPool::InUse() != 0) Problem("payload slots leaked");
        CheckTraceLines();
        fake::SetInterceptor(nullptr);
    }

    std::vector<fake::Call> baseline;
};

TEST_F(TortureTest, EveryTerminalCallFailedInEveryForm) {
    // The clean session first: everything succeeds but the request the host
    // lets run out of time, and the update, which never ends well here.
    clean = true;
    Run();
    ASSERT_TRUE(problems.empty()) << problems.front();
    std::vector<std::string> results;
    for (const Step& s : steps) results.push_back(s.what + "=" + std::to_string(s.result));
    const std::vector<std::string> expected = {
        "hcPortOpen=0",           "hcSendRequest(1)=0",   "hcSendRequest(20)=0",
        "hcSendRequest(30)=0",    "hcSendRequest(40)=0",  "hcSendRequest2(1)=0",
        "hcSendRequest2(21)=0",   "hcSendRequest2(30)=0", "hcSendRequest2(40)=0",
        "hcSendRequest(5)=-2019", "hcRetransmit=0",       "hcUpdateApplication=-2023",
        "hcPortClose=0",
    };
    ASSERT_EQ(results, expected);
    // Files both ways: the transfer requests send theirs, the user exchanges send one
    // and bring one.
    for (size_t step : {3, 7}) EXPECT_EQ(outcomes.at(step).filesMoved, 1) << results[step];
    for (size_t step : {4, 8}) EXPECT_EQ(outcomes.at(step).filesMoved, 2) << results[step];
    baseline = fake::Calls();
    TearDown();

    long shard = 0;
    long shards = 1;
    if (const char* s = std::getenv("TORTURE_SHARD")) {
        ASSERT_EQ(std::sscanf(s, "%ld/%ld", &shard, &shards), 2) << "TORTURE_SHARD=i/n";
        ASSERT_TRUE(shards > 0 && shard >= 0 && shard < shards);
    }

    clean = false;
    long runs = 0;
    long failedRuns = 0;
    for (size_t k = 0; k < baseline.size(); ++k) {
        for (Form f : FormsOf(baseline[k])) {
            if (runs++ % shards != shard) continue;
            target = static_cast<long>(k);
            form = f;
            Run();
            if (!injected) Problem("the run never reached the call");
            if (!problems.empty()) {
                ++failedRuns;
                ADD_FAILURE() << "call " << k << " " << baseline[k].name << " " << FormName(f)
                              << ": " << problems.front();
            }
            TearDown();
            if (failedRuns >= 20) {
                FAIL() << "stopped after 20 failed runs";
            }
        }
    }
    std::printf("%zu terminal calls in the session, %ld runs with one call failed (%ld here)\n",
                baseline.size(), runs, (runs + shards - 1 - shard) / shards);
}

}  // namespace
