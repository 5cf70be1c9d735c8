// An exchange listener that records every call, and the wire form of every
// message it is given, then deletes the message as the real owner would.
#ifndef HOSTLINK_TESTS_UNIT_RECORDING_LISTENER_H
#define HOSTLINK_TESTS_UNIT_RECORDING_LISTENER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/exchange_listener.h"
#include "protocol/message_factory.h"
#include "tests/support/wire_bytes.h"

struct ListenerCall {
    std::string operation;
    hl::Connection* connection;
    const hl::Message* message;  // no longer alive: compare the address only
    int32_t code;
};

class RecordingListener : public hl::ExchangeListener {
public:
    // A message as it arrived.
    struct Arrived {
        std::string operation;
        uint16_t type;
        uint16_t code;
        uint32_t sequence;
        std::vector<uint8_t> wire;
    };

    void OnConnect(int32_t code) override {
        calls.push_back({"OnConnect", nullptr, nullptr, code});
        Mark("OnConnect(" + std::to_string(code) + ")");
    }
    void OnRequest(hl::Connection* c, hl::Message* m) override { Take("OnRequest", c, m); }
    void OnResponse(hl::Connection* c, hl::Message* m) override { Take("OnResponse", c, m); }
    void OnResult(hl::Connection* c, hl::Message* m) override { Take("OnResult", c, m); }
    void OnCancel(hl::Connection* c, hl::Message* m) override { Take("OnCancel", c, m); }
    void OnQuery(hl::Connection* c, hl::Message* m) override { Take("OnQuery", c, m); }
    void OnAnswer(hl::Connection* c, hl::Message* m) override { Take("OnAnswer", c, m); }
    void OnRetransmit(hl::Connection* c, hl::Message* m) override { Take("OnRetransmit", c, m); }
    void OnTimeSetting(hl::Connection* c, hl::Message* m) override { Take("OnTimeSetting", c, m); }
    void OnOther(hl::Connection* c, hl::Message* m) override { Take("OnOther", c, m); }
    void OnTimeout(hl::Connection* c, hl::Message* m) override { Take("OnTimeout", c, m); }
    void OnFileResult(hl::Connection* c, int32_t code) override {
        calls.push_back({"OnFileResult", c, nullptr, code});
        Mark("OnFileResult(" + std::to_string(code) + ")");
    }

    std::vector<ListenerCall> calls;
    std::vector<Arrived> arrived;
    // Told the name of each event as it happens (to place it on a timeline, say).
    std::function<void(const std::string&)> onEvent;
    // Runs inside the arrival, before the message is deleted.
    std::function<void(hl::Connection*, hl::Message*)> onArrival;
    // Messages whose deletion the test handles itself (not from the pool).
    bool keepMessages = false;

private:
    void Mark(const std::string& event) {
        if (onEvent) onEvent(event);
    }
    void Take(const char* name, hl::Connection* c, hl::Message* m) {
        calls.push_back({name, c, m, 0});
        Mark(name);
        arrived.push_back({name, m->Type(), m->Code(), m->Sequence(), hltest::WireOf(*m)});
        if (onArrival) onArrival(c, m);
        if (!keepMessages) hl::DeleteMessage(m);
    }
};

#endif  // HOSTLINK_TESTS_UNIT_RECORDING_LISTENER_H
