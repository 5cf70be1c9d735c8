// An exchange listener that records every call and deletes the messages it
// is given, as the real owner would.
#ifndef HOSTLINK_TESTS_UNIT_RECORDING_LISTENER_H
#define HOSTLINK_TESTS_UNIT_RECORDING_LISTENER_H

#include <string>
#include <vector>

#include "protocol/exchange_listener.h"
#include "protocol/message_factory.h"

struct ListenerCall {
    std::string operation;
    hl::Connection* connection;
    const hl::Message* message;  // no longer alive: compare the address only
    int32_t code;
};

class RecordingListener : public hl::ExchangeListener {
public:
    std::vector<ListenerCall> calls;

    void OnConnect(int32_t code) override {
        calls.push_back({"OnConnect", nullptr, nullptr, code});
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
    }

    // Messages whose deletion the test handles itself (not from the pool).
    bool keepMessages = false;

private:
    void Take(const char* name, hl::Connection* c, hl::Message* m) {
        calls.push_back({name, c, m, 0});
        if (!keepMessages) hl::DeleteMessage(m);
    }
};

#endif  // HOSTLINK_TESTS_UNIT_RECORDING_LISTENER_H
