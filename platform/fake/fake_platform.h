// The scripted fake terminal library, for unit tests.
//
// Every qx* call is recorded with its arguments and result, in order. A call's
// result comes from, in this order: an interceptor that sees every call, a
// hook the test installed for that name, the next value of the script the
// test gave for it (the last value repeats), or the fake's own default
// behaviour (an in-memory file system, a settable clock and settings, sockets
// that fail). Tests state exact call sequences with Names() or Calls().
#ifndef HOSTLINK_PLATFORM_FAKE_FAKE_PLATFORM_H
#define HOSTLINK_PLATFORM_FAKE_FAKE_PLATFORM_H

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/qx.h"

namespace fake {

struct Call {
    std::string name;
    std::vector<int64_t> args;   // integer arguments, and pointers as numbers
    std::string text;            // the first text argument, when there is one
    std::vector<uint8_t> bytes;  // a copy of the record or buffer argument, when there is one
    int32_t result = 0;          // what the call returned (0 for calls without a result)
};

// What a hook sees: the call as recorded, and the raw pointer arguments in order.
struct CallContext {
    const Call& call;
    std::vector<void*> pointers;
};
using Hook = std::function<int32_t(CallContext&)>;
// A hook that returns this lets the script, or else the default behaviour, answer
// the call (for hooks that only watch calls or fill buffers on some of them).
// For calls without a result, a hook replaces the default behaviour unless it
// returns kDefault.
constexpr int32_t kDefault = INT32_MIN;

struct File {
    std::string data;
    bool open = false;
};

// Settable state behind the default behaviour.
struct State {
    uint32_t tickCount = 0;
    uint32_t tickStep = 0;  // added to tickCount after every qxGetTickCount
    QxDate date{2026, 12, 23};
    QxTime time{12, 0, 0};
    uint8_t hostAddress[4] = {127, 0, 0, 1};
    uint8_t localAddress[4] = {127, 0, 0, 1};
    uint8_t hostPorts[8] = {0x88, 0x13, 0, 0, 0, 0, 0x89, 0x13};  // 5000 and 5001
    int16_t sysValue = 0;
    int32_t osMajorVersion = 7;
    int32_t lastSocketError = 0;
    std::map<std::string, File> files;  // the terminal root, by file name
};

// Back to a clean fake: no calls, scripts or hooks, default state, no files.
void Reset();
State& GetState();

const std::vector<Call>& Calls();
// The names of the recorded calls, in order; with a prefix, only those that start with it.
std::vector<std::string> Names(const std::string& prefix = "");
int Count(const std::string& name);
void ClearCalls();

void Script(const std::string& name, std::vector<int32_t> results);
// Sees every call before its hook (tests that fail the calls of a run one at a
// time). It may answer the call itself, or return kDefault after changing the
// integer arguments that the hook then sees (the call record keeps the
// originals; the default behaviours use the originals too). An empty one
// removes it.
using Interceptor = std::function<int32_t(Call&)>;
void SetInterceptor(Interceptor interceptor);
// An empty hook removes the one installed for that name.
void SetHook(const std::string& name, Hook hook);

// The text the fake's file system holds for a file ("" when missing).
std::string FileText(const std::string& name);
bool FileExists(const std::string& name);
void PutFile(const std::string& name, const std::string& data);

}  // namespace fake

#endif  // HOSTLINK_PLATFORM_FAKE_FAKE_PLATFORM_H
