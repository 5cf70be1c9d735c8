// A host program at the far end of the fake terminal's socket, for the
// client and port call tests. It rebuilds every message the library sends,
// records it, and answers the way a well-behaved host does unless the test
// changes the answer. Connection attempts succeed at once or, with `refuse`,
// fail; a connected socket with nothing to read makes the pass tick.
#ifndef HOSTLINK_TESTS_UNIT_SCRIPTED_HOST_H
#define HOSTLINK_TESTS_UNIT_SCRIPTED_HOST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/port_flags.h"
#include "diag/trace_log.h"
#include "engine/client.h"
#include "engine/timer_list.h"
#include "hostlink.h"
#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"
#include "protocol/control_messages.h"
#include "protocol/data_messages.h"
#include "protocol/message_factory.h"
#include "protocol/message_pool.h"
#include "protocol/sequence.h"

namespace hostsim {

constexpr int32_t kSocket = 7;

// One message as the library sent it.
struct Seen {
    uint16_t type;
    uint16_t code;
    uint32_t sequence;
    int32_t result;  // Result messages only
    int connection;  // which connection it came on, from 1
};

class ScriptedHost {
public:
    // Connection attempts fail while set.
    bool refuse = false;
    // Replaces the default answer to a message of the library; it may call
    // DefaultAnswer, Reply and Respond.
    std::function<void(ScriptedHost&, const Seen&)> answer;
    // The record the host's responses carry, and its size (picks the version).
    const void* responseRecord = nullptr;
    uint32_t responseSize = 0;
    // Code the host's responses carry; 0 answers with the request's own.
    uint16_t responseCode = 0;

    std::vector<Seen> seen;
    int connections = 0;

    void Install() {
        fake::Script("qxSocketOpen", {kSocket});
        fake::SetHook("qxSocketSelect", [this](fake::CallContext& ctx) {
            auto* r = static_cast<QxFdSet*>(ctx.pointers.at(0));
            auto* w = static_cast<QxFdSet*>(ctx.pointers.at(1));
            if (w->count > 0) {  // a connection attempt
                if (refuse) return -1;
                r->count = 0;
                if (!connected) {
                    connected = true;
                    ++connections;
                }
                return 1;
            }
            w->count = 0;
            if (r->count > 0 && readPos < inbound.size()) return 1;
            r->count = 0;
            return 0;
        });
        fake::SetHook("qxSocketSend", [this](fake::CallContext& ctx) {
            int32_t len = static_cast<int32_t>(ctx.call.args.at(2));
            const auto* p = static_cast<const uint8_t*>(ctx.pointers.at(0));
            stream.insert(stream.end(), p, p + len);
            while (TakeMessage()) {
            }
            return len;
        });
        fake::SetHook("qxSocketRecv", [this](fake::CallContext& ctx) {
            int32_t len = static_cast<int32_t>(ctx.call.args.at(2));
            bool peek = ctx.call.args.at(3) == 2;
            size_t n = inbound.size() - readPos;
            if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
            if (n > 0) std::memcpy(ctx.pointers.at(0), inbound.data() + readPos, n);
            if (!peek) readPos += n;
            return static_cast<int32_t>(n);
        });
        fake::SetHook("qxSocketClose", [this](fake::CallContext&) {
            connected = false;
            stream.clear();
            inbound.clear();
            readPos = 0;
            return 0;
        });
    }

    // Queues m's wire form for the library and deletes m.
    void Reply(hl::Message* m) {
        ASSERT_NE(m, nullptr);
        std::vector<uint8_t> bytes(m->Size());
        m->Rewind();
        uint32_t done = 0;
        while (done < bytes.size()) {
            uint32_t n = static_cast<uint32_t>(bytes.size()) - done;
            if (n > 1024) n = 1024;
            ASSERT_EQ(m->Pack(bytes.data() + done, n), 1);
            done += n;
        }
        inbound.insert(inbound.end(), bytes.begin(), bytes.end());
        hl::DeleteMessage(m);
    }
    // A response to the request with this code and sequence.
    void Respond(uint16_t code, uint32_t sequence) {
        hl::Message* m = hl::NewMessage(hl::kTypeResponse, responseCode != 0 ? responseCode : code,
                                        static_cast<int32_t>(sequence));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->FromRecord(responseRecord, responseSize), 1);
        Reply(m);
    }
    void ReplyResult(uint32_t sequence, uint16_t code) {
        Reply(hl::NewMessage(hl::kTypeResult, code, static_cast<int32_t>(sequence)));
    }
    void ReplyAnswer(uint32_t sequence, uint16_t code, int32_t value) {
        hl::Message* m = hl::NewMessage(hl::kTypeAnswer, code, static_cast<int32_t>(sequence));
        static_cast<hl::Answer*>(m)->SetAnswerValue(value);
        Reply(m);
    }

    // The default host: a response to every request, its Result once the
    // library accepts the response, Answer 1 and the response again to a
    // Query, the clock to a TimeSetting.
    void DefaultAnswer(const Seen& m) {
        switch (m.type) {
            case hl::kTypeRequest:
                Respond(m.code, m.sequence);
                return;
            case hl::kTypeResult:
                ReplyResult(m.sequence, m.code);
                return;
            case hl::kTypeQuery:
                ReplyAnswer(m.sequence, m.code, 1);
                Respond(m.code, m.sequence);
                return;
            case hl::kTypeTimeSetting: {
                hl::Message* t = hl::NewMessage(hl::kTypeTimeSetting, 0, 1);
                static_cast<hl::TimeSetting*>(t)->SetDateTime(clockDate, clockTime);
                Reply(t);
                return;
            }
            default:
                return;
        }
    }

    // The connection is gone: what either side had not read yet goes with it.
    void DropConnection() {
        stream.clear();
        inbound.clear();
        readPos = 0;
        connected = false;
    }

    std::vector<uint16_t> Types() const {
        std::vector<uint16_t> out;
        for (const Seen& s : seen) out.push_back(s.type);
        return out;
    }

    QxDate clockDate{2031, 4, 5};
    QxTime clockTime{6, 7, 8};

private:
    // Read straight from the bytes, so that the host takes no message slot
    // of the library's pool while it listens.
    bool TakeMessage() {
        if (stream.size() < hl::kHeaderSize) return false;
        uint16_t type = hl::LoadU16(stream.data());
        uint32_t size = hl::LoadU32(stream.data() + 4);
        // A TimeSetting's header says 12 although its 8-byte body follows.
        if (type == hl::kTypeTimeSetting) size = hl::kHeaderSize + hl::TimeSetting::kBodySize;
        if (size < hl::kHeaderSize) size = hl::kHeaderSize;
        if (stream.size() < size) return false;
        Seen s{type, hl::LoadU16(stream.data() + 2), hl::LoadU32(stream.data() + 8), 0,
               connections};
        if (type == hl::kTypeResult && size >= hl::kHeaderSize + 4) {
            s.result = static_cast<int32_t>(hl::LoadU32(stream.data() + hl::kHeaderSize));
        }
        stream.erase(stream.begin(), stream.begin() + size);
        seen.push_back(s);
        if (answer) {
            answer(*this, s);
        } else {
            DefaultAnswer(s);
        }
        return true;
    }

    bool connected = false;
    std::vector<uint8_t> stream;   // from the library, not yet a whole message
    std::vector<uint8_t> inbound;  // to the library
    size_t readPos = 0;
};

// A fresh client, port flags and fake terminal with tracing on, and the
// scripted host on the socket. Every test gives back the pool slots and
// the timer list entry it took.
class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host = ScriptedHost();
        hl::Client::ResetForTest();
        hl::TraceResetForTest();
        fake::Reset();
        fake::PutFile("__reqlog.l0g", "");
        fake::GetState().localAddress[0] = 10;
        fake::GetState().localAddress[1] = 0;
        fake::GetState().localAddress[2] = 1;
        fake::GetState().localAddress[3] = 5;
        hl::gPortOpen = 0;
        hl::gNetworkMode = 0;
        hl::gLinkAlreadyUp = 0;
        gReqTimeOut = 7;
        gFTPTimeOut = 30;
        hl::SetSequenceForTest(100);
        poolBefore = hl::MessagePool::InUse();
        std::memset(&gResDB, 0, sizeof gResDB);
        std::memset(&hostRecord, 0, sizeof hostRecord);
        hostRecord.value1 = 4711;
        hostRecord.count = 1;
        hostRecord.list[0].wordValue = 42;
        std::strcpy(hostRecord.list[0].text, "from the host");
        host.responseRecord = &hostRecord;
        host.responseSize = sizeof hostRecord;
        host.Install();
    }
    void TearDown() override {
        hl::Client::ResetForTest();
        EXPECT_EQ(hl::TimerList::Instance().Count(), 0);
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore) << "message slots leaked";
        hl::TraceResetForTest();
        hl::gPortOpen = 0;
        hl::gNetworkMode = 0;
        hl::gLinkAlreadyUp = 0;
    }

    hl::Client& client() { return hl::Client::Instance(); }
    // Addresses and ports recorded, no host contact.
    void OpenQuietly() {
        ASSERT_EQ(client().Open("10.0.1.5", "127.0.0.1", 5000, 5001, 0, gReqTimeOut), 0);
    }
    // Lines of the trace file, without their stamps.
    std::vector<std::string> TraceLines() const {
        std::vector<std::string> out;
        std::string text = fake::FileText("__reqlog.l0g");
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            size_t tab = line.find(']');
            if (line.size() > 1 && line[0] == '[' && tab != std::string::npos &&
                tab + 1 < line.size() && line[tab + 1] == '\t') {
                line = line.substr(tab + 2);
            }
            out.push_back(line);
            at = end + 2;
        }
        return out;
    }
    bool Traced(const std::string& line) const {
        for (const std::string& l : TraceLines()) {
            if (l == line) return true;
        }
        return false;
    }

    ScriptedHost host;
    HcResDB hostRecord;
    uint32_t poolBefore = 0;
};

}  // namespace hostsim

#endif  // HOSTLINK_TESTS_UNIT_SCRIPTED_HOST_H
