// Shared helpers for the transport tests on the fake terminal library: a
// timeline that interleaves terminal calls, trace lines and listener events,
// and a scripted select.
#ifndef HOSTLINK_TESTS_UNIT_TRANSPORT_TEST_SUPPORT_H
#define HOSTLINK_TESTS_UNIT_TRANSPORT_TEST_SUPPORT_H

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "diag/trace_log.h"
#include "engine/timer_list.h"
#include "platform/fake/fake_platform.h"

namespace hltest {

// Calls that only serve other calls (sets, text, memory, the trace file itself)
// stay out of the timeline; trace lines appear as their text.
inline bool IsNoise(const std::string& name) {
    static const char* const kNoise[] = {"qxSocketFd", "qxMem",      "qxStr",     "qxSprintf",
                                         "qxVsprintf", "qxGetTick",  "qxGetLocal", "qxFile"};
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
            while (m < marks_.size() && marks_[m].first == i) out.push_back("> " + marks_[m++].second);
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
            seen.push_back({*r, *w, ctx.pointers.at(2) == nullptr, t != nullptr ? *t : QxTimeVal{99, 99}});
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

// Fresh fake with tracing on.
inline void FreshTerminal() {
    fake::Reset();
    fake::PutFile("__reqlog.l0g", "");
    hl::TraceResetForTest();
}

}  // namespace hltest

#endif  // HOSTLINK_TESTS_UNIT_TRANSPORT_TEST_SUPPORT_H
