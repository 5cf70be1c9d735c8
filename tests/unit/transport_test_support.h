// Shared helpers for the transport tests on the fake terminal library: a
// timeline that interleaves terminal calls, trace lines and listener events,
// and a scripted select.
#ifndef HOSTLINK_TESTS_UNIT_TRANSPORT_TEST_SUPPORT_H
#define HOSTLINK_TESTS_UNIT_TRANSPORT_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diag/trace_log.h"
#include "engine/timer_list.h"
#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"
#include "protocol/message.h"
#include "protocol/message_factory.h"
#include "recording_listener.h"
#include "tests/support/wire_bytes.h"

namespace hltest {

// Calls that only serve other calls (sets, text, memory, the trace file itself)
// stay out of the timeline; trace lines appear as their text.
inline bool IsNoise(const std::string& name) {
    static const char* const kNoise[] = {"qxSocketFd", "qxMem",     "qxStr",      "qxSprintf",
                                         "qxVsprintf", "qxGetTick", "qxGetLocal", "qxFile"};
    for (const char* p : kNoise) {
        if (name.compare(0, std::char_traits<char>::length(p), p) == 0) return true;
    }
    return false;
}

inline bool IsStamp(const std::string& t) {
    return t.size() == 8 && t[0] == '[' && t[6] == ']' && t[7] == '\t';
}

class Timeline {
public:
    // An event raised by the code under test, placed between the terminal calls.
    void Mark(const std::string& event) { marks_.emplace_back(fake::Calls().size(), event); }
    void Clear() {
        marks_.clear();
        fake::ClearCalls();
    }

    // Terminal calls by name, trace lines by their text, events as "> event".
    std::vector<std::string> Get() const {
        std::vector<std::string> out;
        const auto& calls = fake::Calls();
        size_t m = 0;
        for (size_t i = 0; i <= calls.size(); ++i) {
            while (m < marks_.size() && marks_[m].first == i)
                out.push_back("> " + marks_[m++].second);
            if (i == calls.size()) break;
            const fake::Call& c = calls[i];
            if (c.name == "qxFileWriteText") {
                if (IsStamp(c.text) || c.text == "v1.0.1.0" || c.text == "\r\n") continue;
                out.push_back(c.text);
                continue;
            }
            if (!IsNoise(c.name)) out.push_back(c.name);
        }
        return out;
    }

    // Only the trace lines.
    std::vector<std::string> Trace() const {
        std::vector<std::string> out;
        for (const std::string& s : Get()) {
            if (s.compare(0, 2, "qx") != 0 && s.compare(0, 2, "> ") != 0) out.push_back(s);
        }
        return out;
    }

private:
    std::vector<std::pair<size_t, std::string>> marks_;
};

// Last recorded call of that name, or null.
inline const fake::Call* LastCall(const std::string& name) {
    const auto& calls = fake::Calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->name == name) return &*it;
    }
    return nullptr;
}

inline std::vector<const fake::Call*> CallsNamed(const std::string& name) {
    std::vector<const fake::Call*> out;
    for (const fake::Call& c : fake::Calls()) {
        if (c.name == name) out.push_back(&c);
    }
    return out;
}

inline bool InSet(const QxFdSet& set, int32_t s) {
    for (uint32_t i = 0; i < set.count && i < QX_FD_SETSIZE; ++i) {
        if (set.sockets[i] == s) return true;
    }
    return false;
}

// What one select reports.
enum class Ready { kNothing, kFail, kReadable, kWritable };

// A scripted select: each pass takes the next outcome (the last one repeats)
// and keeps what it saw, so tests can check the sets and the time-out.
class SelectScript {
public:
    struct Seen {
        QxFdSet read;
        QxFdSet write;
        bool errorSetNull;
        QxTimeVal timeout;
    };

    void Install() {
        fake::SetHook("qxSocketSelect", [this](fake::CallContext& ctx) {
            auto* r = static_cast<QxFdSet*>(ctx.pointers.at(0));
            auto* w = static_cast<QxFdSet*>(ctx.pointers.at(1));
            auto* t = static_cast<const QxTimeVal*>(ctx.pointers.at(3));
            seen.push_back(
                {*r, *w, ctx.pointers.at(2) == nullptr, t != nullptr ? *t : QxTimeVal{99, 99}});
            Ready next = outcomes.empty() ? Ready::kNothing : outcomes.front();
            if (outcomes.size() > 1) outcomes.pop_front();
            switch (next) {
                case Ready::kNothing:
                    r->count = 0;
                    w->count = 0;
                    return 0;
                case Ready::kFail:
                    return -1;
                case Ready::kReadable:
                    w->count = 0;
                    return r->count > 0 ? 1 : 0;
                case Ready::kWritable:
                    r->count = 0;
                    return w->count > 0 ? 1 : 0;
            }
            return 0;
        });
    }
    void Then(std::initializer_list<Ready> next) { outcomes.insert(outcomes.end(), next); }

    std::deque<Ready> outcomes;
    std::vector<Seen> seen;
};

// Counts the ticks of the process-wide timer list.
class TickCounter : public hl::Timer {
public:
    void OnTimer() override {
        ++ticks;
        count = 1;
    }
    int ticks = 0;
};

// The peer at the far end of the fake socket. Sends are taken whole unless a
// plan says otherwise; reads hand out what the peer has queued, at most as
// many bytes per read as the read plan allows.
class FakeWire {
public:
    static constexpr int32_t kBlock = -1;   // the send would block (10035)
    static constexpr int32_t kFail = -2;    // the send fails (10054)
    static constexpr int32_t kClosed = -3;  // the read finds the peer gone

    void Install() {
        fake::SetHook("qxSocketSend", [this](fake::CallContext& ctx) {
            int32_t len = static_cast<int32_t>(ctx.call.args.at(2));
            if (len == 0) return 0;
            int32_t plan = len;
            if (!sendPlan.empty()) {
                plan = sendPlan.front();
                sendPlan.pop_front();
            }
            if (plan == kBlock || plan == kFail) {
                fake::GetState().lastSocketError = plan == kBlock ? 10035 : 10054;
                return -1;
            }
            int32_t n = plan < len ? plan : len;
            const auto* p = static_cast<const uint8_t*>(ctx.pointers.at(0));
            sent.insert(sent.end(), p, p + n);
            sendSizes.push_back(len);
            return n;
        });
        fake::SetHook("qxSocketRecv", [this](fake::CallContext& ctx) {
            int32_t len = static_cast<int32_t>(ctx.call.args.at(2));
            bool peek = ctx.call.args.at(3) == 2;
            int32_t available = static_cast<int32_t>(inbound.size() - readPos);
            int32_t plan = len;
            if (!peek) readSizes.push_back(len);
            if (!peek && !readPlan.empty()) {
                plan = readPlan.front();
                readPlan.pop_front();
            }
            if (plan == kClosed) return 0;
            int32_t n = plan < len ? plan : len;
            n = n < available ? n : available;
            auto* p = static_cast<uint8_t*>(ctx.pointers.at(0));
            for (int32_t i = 0; i < n; ++i) p[i] = inbound[readPos + i];
            if (!peek) readPos += n;
            return n;
        });
        // Ready to write while connecting; readable while the peer has bytes queued.
        fake::SetHook("qxSocketSelect", [this](fake::CallContext& ctx) {
            auto* r = static_cast<QxFdSet*>(ctx.pointers.at(0));
            auto* w = static_cast<QxFdSet*>(ctx.pointers.at(1));
            if (w->count > 0) {
                r->count = 0;
                return 1;
            }
            w->count = 0;
            if (r->count > 0 && readPos < inbound.size()) return 1;
            r->count = 0;
            return 0;
        });
    }
    void Feed(const std::vector<uint8_t>& bytes) {
        inbound.insert(inbound.end(), bytes.begin(), bytes.end());
    }

    std::vector<uint8_t> sent;
    std::vector<int32_t> sendSizes;  // lengths offered by sends the peer took bytes from
    std::deque<int32_t> sendPlan;
    std::vector<uint8_t> inbound;
    size_t readPos = 0;
    std::vector<int32_t> readSizes;  // lengths asked for by every read
    std::deque<int32_t> readPlan;
};

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) hl::StoreU32(out.data() + 4 * i++, w);
    return out;
}

// A file-info section: the port, then the three texts with their zeros.
inline std::vector<uint8_t> FileInfoSection(uint16_t port, const std::string& directory,
                                            const std::string& fileName, const std::string& extra) {
    std::vector<uint8_t> out;
    auto field = [&out](const uint8_t* p, uint32_t n) {
        uint8_t len[4];
        hl::StoreU32(len, n);
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), p, p + n);
    };
    uint8_t portBytes[2];
    hl::StoreU16(portBytes, port);
    field(portBytes, 2);
    for (const std::string* t : {&directory, &fileName, &extra}) {
        field(reinterpret_cast<const uint8_t*>(t->c_str()), static_cast<uint32_t>(t->size() + 1));
    }
    return out;
}

// The wire form of a Request or Response whose body section holds bodyLength
// bytes of a fixed pattern, followed by an optional file-info section.
inline std::vector<uint8_t> DataWire(uint16_t type, uint16_t code, uint32_t sequence,
                                     uint32_t bodyLength,
                                     const std::vector<uint8_t>& fileInfo = {}) {
    uint32_t total = 12 + 8 + bodyLength + static_cast<uint32_t>(fileInfo.size());
    std::vector<uint8_t> out = Header(type, code, total, sequence);
    out.resize(20);
    hl::StoreU32(out.data() + 12, bodyLength);
    hl::StoreU32(out.data() + 16, static_cast<uint32_t>(fileInfo.size()));
    for (uint32_t i = 0; i < bodyLength; ++i) out.push_back(static_cast<uint8_t>(i * 7 + 3));
    out.insert(out.end(), fileInfo.begin(), fileInfo.end());
    return out;
}

// A message built from its wire form the way a receiver builds it.
inline hl::Message* BuildMessage(const std::vector<uint8_t>& wire) {
    hl::Message* m = hl::ParseMessage(wire.data(), 12);
    if (m == nullptr) return nullptr;
    for (size_t at = 12; at < wire.size(); at += 1024) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(1024, wire.size() - at));
        if (!m->Unpack(wire.data() + at, n)) {
            hl::DeleteMessage(m);
            return nullptr;
        }
    }
    m->Rewind();
    return m;
}

// The recording listener, with each event also placed on the timeline.
class RecordingOwner : public RecordingListener {
public:
    explicit RecordingOwner(Timeline* t) : timeline(t) {
        onEvent = [t](const std::string& event) { t->Mark(event); };
    }
    Timeline* timeline;
};

// Fresh fake with tracing on.
inline void FreshTerminal() {
    fake::Reset();
    fake::PutFile("__reqlog.l0g", "");
    hl::TraceResetForTest();
}

}  // namespace hltest

#endif  // HOSTLINK_TESTS_UNIT_TRANSPORT_TEST_SUPPORT_H
