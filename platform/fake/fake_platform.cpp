// The scripted fake terminal library: records every qx* call and answers it
// from a hook, a script or its own simple default behaviour.
#include "platform/fake/fake_platform.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdio>
#include <cstring>
#include <utility>

namespace fake {
namespace {

struct ScriptEntry {
    std::vector<int32_t> values;
    size_t next = 0;
};

// An entry in World::handles, whose index is the handle number given to the caller. It holds no
// data, so two handles on one file share its content but keep their own positions. A closed entry
// stays in the vector with inUse false, so the other handle numbers do not shift.
struct OpenFile {
    std::string name;
    int32_t position = 0;
    bool writable = false;
    bool inUse = false;
};

// Everything the fake remembers between calls. Scripts and hooks are keyed by the exact name of
// the qx* function, while the single interceptor is asked first whatever the name.
struct World {
    std::vector<Call> calls;
    std::map<std::string, ScriptEntry> scripts;
    std::map<std::string, Hook> hooks;
    Interceptor interceptor;
    State state;
    std::vector<OpenFile> handles;
};

// Built on first use, so code that runs during static initialisation can already call in. The
// functions here share this one object without locking, and it keeps its contents until Reset.
World& W() {
    static World world;
    return world;
}

int64_t Num(const void* p) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

// Copies the buffer, so the record keeps what the caller passed even if the buffer later changes.
// A null pointer or a length of zero or less gives an empty vector, which covers a negative length
// passed to qxSocketSend.
std::vector<uint8_t> Bytes(const void* p, int64_t n) {
    if (!p || n <= 0) return {};
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Answers from the script for that name, or else the default.
template <typename Default>
int32_t Scripted(const std::string& name, Default& byDefault) {
    // A scripted result replaces the default completely, side effects included: with a script for
    // qxMemCopy, nothing is copied. A name whose script is an empty list behaves as if it had
    // none.
    World& w = W();
    auto script = w.scripts.find(name);
    if (script != w.scripts.end() && !script->second.values.empty()) {
        ScriptEntry& s = script->second;
        // Results come out in order and the last one then repeats: a script of 5, 7 answers 5, 7,
        // 7, 7, with next going 0, 1, 2 and staying at 2.
        int32_t result = s.values[s.next < s.values.size() ? s.next : s.values.size() - 1];
        if (s.next < s.values.size()) ++s.next;
        return result;
    }
    return byDefault();
}

// Answers a recorded call from the interceptor, the hook, the script or the default.
template <typename Default>
int32_t Answer(size_t index, std::vector<void*> pointers, Default& byDefault) {
    World& w = W();
    auto hook = w.hooks.find(w.calls[index].name);
    if (hook == w.hooks.end() && !w.interceptor) return Scripted(w.calls[index].name, byDefault);
    // Copies: the interceptor and the hook may call qx* functions and grow the call list.
    Call seen = w.calls[index];
    if (w.interceptor) {
        // The function object is copied too, so an interceptor that replaces itself through
        // SetInterceptor does not destroy the one that is running. The hook below is copied for
        // the same reason.
        Interceptor intercept = w.interceptor;
        int32_t result = intercept(seen);
        if (result != kDefault) return result;
        // The interceptor may have set or removed hooks, which can invalidate the iterator found
        // above, so the lookup is done again.
        hook = w.hooks.find(seen.name);
        if (hook == w.hooks.end()) return Scripted(seen.name, byDefault);
    }
    Hook h = hook->second;
    CallContext context{seen, std::move(pointers)};
    int32_t result = h(context);
    return result != kDefault ? result : Scripted(seen.name, byDefault);
}

// Records the call and its result.
template <typename Default>
int32_t Dispatch(Call call, std::vector<void*> pointers, Default byDefault) {
    // The call is recorded before it is answered, so calls that a hook makes in turn stand after
    // it in the list. Its index is kept and not a reference, since those nested calls can
    // reallocate the vector.
    World& w = W();
    const size_t index = w.calls.size();
    w.calls.push_back(std::move(call));
    int32_t result = Answer(index, std::move(pointers), byDefault);
    if (index < w.calls.size()) w.calls[index].result = result;
    return result;
}

// Callers build the record before Dispatch runs, so text and bytes show the input as it was before
// a hook or default writes to the buffers. Dispatch fills in the result later.
Call MakeCall(const char* name, std::vector<int64_t> args, std::string text = std::string(),
              std::vector<uint8_t> bytes = {}) {
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.text = std::move(text);
    c.bytes = std::move(bytes);
    return c;
}

// Returns the number of characters stored, not the number the full text would need as vsnprintf
// does. With size 8 and a 10-character text, 7 characters and the terminator are stored and 7 is
// returned. A null format or a formatting error gives 0 and an empty string.
int32_t Format(char* buf, uint32_t size, const char* format, va_list args) {
    if (!buf || size == 0) return 0;
    if (!format) {
        buf[0] = '\0';
        return 0;
    }
    int n = std::vsnprintf(buf, size, format, args);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<uint32_t>(n) < size ? n : static_cast<int32_t>(size - 1);
}

// Null for a negative number, one not given out or a closed one; the file functions turn that into
// -1. The pointer goes into World::handles, so it must not be kept across a qxFileOpen, which may
// grow that vector.
OpenFile* Handle(int32_t h) {
    World& w = W();
    if (h < 0 || static_cast<size_t>(h) >= w.handles.size() || !w.handles[h].inUse) return nullptr;
    return &w.handles[h];
}

// Recomputes the file's open flag from all handles, because a file may be open more than once:
// with two handles on it, closing one leaves the flag true. A name that is not in the file map is
// ignored, not created.
void MarkOpen(const std::string& name) {
    World& w = W();
    bool open = false;
    for (const OpenFile& f : w.handles) open = open || (f.inUse && f.name == name);
    auto it = w.state.files.find(name);
    if (it != w.state.files.end()) it->second.open = open;
}

}  // namespace

// Also drops the files and the open handles. The World object itself stays, so references obtained
// from GetState and Calls remain valid and show the fresh contents.
void Reset() {
    World& w = W();
    w.calls.clear();
    w.scripts.clear();
    w.hooks.clear();
    w.interceptor = nullptr;
    w.state = State();
    w.handles.clear();
}

State& GetState() {
    return W().state;
}

const std::vector<Call>& Calls() {
    return W().calls;
}

std::vector<std::string> Names(const std::string& prefix) {
    std::vector<std::string> names;
    for (const Call& c : W().calls) {
        if (c.name.compare(0, prefix.size(), prefix) == 0) names.push_back(c.name);
    }
    return names;
}

int Count(const std::string& name) {
    int n = 0;
    for (const Call& c : W().calls) n += c.name == name ? 1 : 0;
    return n;
}

void ClearCalls() {
    W().calls.clear();
}

void Script(const std::string& name, std::vector<int32_t> results) {
    W().scripts[name] = ScriptEntry{std::move(results), 0};
}

// An empty function removes the hook, so a stored hook is never empty and Answer can call it
// unchecked.
void SetHook(const std::string& name, Hook hook) {
    if (hook) {
        W().hooks[name] = std::move(hook);
    } else {
        W().hooks.erase(name);
    }
}

void SetInterceptor(Interceptor interceptor) {
    W().interceptor = std::move(interceptor);
}

std::string FileText(const std::string& name) {
    auto it = W().state.files.find(name);
    return it == W().state.files.end() ? std::string() : it->second.data;
}

bool FileExists(const std::string& name) {
    return W().state.files.count(name) != 0;
}

void PutFile(const std::string& name, const std::string& data) {
    W().state.files[name].data = data;
}

}  // namespace fake

using fake::Bytes;
using fake::Dispatch;
using fake::MakeCall;
using fake::Num;
using fake::Text;
using fake::W;

extern "C" {

// ------------------------------------------------- memory and text

void qxMemCopy(void* dst, const void* src, uint32_t n) {
    // The shape used throughout: the record, the pointers handed to a hook, and the default. A
    // void function drops the result, so a scripted number shows only in the record while the
    // script suppresses the default.
    Dispatch(MakeCall("qxMemCopy", {Num(dst), Num(src), n}), {dst, const_cast<void*>(src)}, [&] {
        if (dst && src && n) std::memmove(dst, src, n);
        return 0;
    });
}

void qxMemSet(void* dst, int value, uint32_t n) {
    Dispatch(MakeCall("qxMemSet", {Num(dst), value, n}), {dst}, [&] {
        if (dst && n) std::memset(dst, value, n);
        return 0;
    });
}

int32_t qxMemCmp(const void* a, const void* b, uint32_t n) {
    return Dispatch(MakeCall("qxMemCmp", {Num(a), Num(b), n}),
                    {const_cast<void*>(a), const_cast<void*>(b)}, [&] {
                        // Equal pointers, two nulls included, and zero length compare equal before
                        // any byte is read; otherwise a null sorts below a non-null pointer.
                        if (n == 0 || a == b) return 0;
                        if (!a || !b) return a ? 1 : -1;
                        return std::memcmp(a, b, n);
                    });
}

void qxStrCopy(char* dst, uint32_t dstSize, const char* src) {
    Dispatch(MakeCall("qxStrCopy", {Num(dst), dstSize, Num(src)}, Text(src)),
             {dst, const_cast<char*>(src)}, [&] {
                 if (!dst || dstSize == 0) return 0;
                 // The text is cut to leave room for the terminator: with dstSize 4, "abcdef" is
                 // stored as "abc". A null source gives an empty string.
                 size_t n = src ? std::strlen(src) : 0;
                 if (n > dstSize - 1) n = dstSize - 1;
                 if (n) std::memmove(dst, src, n);
                 dst[n] = '\0';
                 return 0;
             });
}

int32_t qxStrCmp(const char* a, const char* b) {
    return Dispatch(MakeCall("qxStrCmp", {Num(a), Num(b)}, Text(a)),
                    {const_cast<char*>(a), const_cast<char*>(b)},
                    [&] { return std::strcmp(a ? a : "", b ? b : ""); });
}

uint32_t qxStrLength(const char* s) {
    return static_cast<uint32_t>(
        Dispatch(MakeCall("qxStrLength", {Num(s)}, Text(s)), {const_cast<char*>(s)},
                 [&] { return static_cast<int32_t>(s ? std::strlen(s) : 0); }));
}

// args is consumed by the default alone, which Answer runs at most once, so it need not be copied.
// A hook sees the buffer and the format but not the variable arguments, and the recorded text is
// the unexpanded format.
int32_t qxVsprintf(char* buf, uint32_t size, const char* format, va_list args) {
    return Dispatch(MakeCall("qxVsprintf", {Num(buf), size, Num(format)}, Text(format)),
                    {buf, const_cast<char*>(format)},
                    [&] { return fake::Format(buf, size, format, args); });
}

int32_t qxSprintf(char* buf, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = Dispatch(MakeCall("qxSprintf", {Num(buf), size, Num(format)}, Text(format)),
                         {buf, const_cast<char*>(format)},
                         [&] { return fake::Format(buf, size, format, args); });
    va_end(args);
    return n;
}

// ------------------------------------------------------------- time

void qxGetLocalTime(QxDate* date, QxTime* time) {
    Dispatch(MakeCall("qxGetLocalTime", {Num(date), Num(time)}), {date, time}, [&] {
        if (date) *date = W().state.date;
        if (time) *time = W().state.time;
        return 0;
    });
}

int32_t qxSetLocalTime(const QxDate* date, const QxTime* time) {
    // Date and time are flattened so that the record outlives the caller's structs: year low byte
    // first, month, day, then hour, minute, second. Year 2024 is recorded as 232, 7 because 7 *
    // 256 + 232 = 2024. With a null date the three time bytes come first.
    std::vector<uint8_t> bytes;
    if (date) {
        uint8_t d[4] = {static_cast<uint8_t>(date->year), static_cast<uint8_t>(date->year >> 8),
                        static_cast<uint8_t>(date->month), static_cast<uint8_t>(date->day)};
        bytes.insert(bytes.end(), d, d + 4);
    }
    if (time) {
        uint8_t t[3] = {static_cast<uint8_t>(time->hour), static_cast<uint8_t>(time->minute),
                        static_cast<uint8_t>(time->second)};
        bytes.insert(bytes.end(), t, t + 3);
    }
    return Dispatch(MakeCall("qxSetLocalTime", {Num(date), Num(time)}, "", bytes),
                    {const_cast<QxDate*>(date), const_cast<QxTime*>(time)}, [&] {
                        if (date) W().state.date = *date;
                        if (time) W().state.time = *time;
                        return 0;
                    });
}

uint32_t qxGetTickCount(void) {
    return static_cast<uint32_t>(Dispatch(MakeCall("qxGetTickCount", {}), {}, [] {
        fake::State& s = W().state;
        // Returns the count and then advances it by tickStep: from 100 with a step of 10, the
        // calls give 100, 110, 120. A caller that loops until a time has passed thus ends without
        // real waiting, provided the step is not 0. A scripted answer skips the advance.
        uint32_t now = s.tickCount;
        s.tickCount += s.tickStep;
        return static_cast<int32_t>(now);
    }));
}

void qxSleep(int32_t count, int32_t unused) {
    Dispatch(MakeCall("qxSleep", {count, unused}), {}, [] { return 0; });
}

// ------------------------------------------------ link and settings

int32_t qxRfOpen(void) {
    return Dispatch(MakeCall("qxRfOpen", {}), {}, [] { return 0; });
}

int32_t qxRfClose(void) {
    return Dispatch(MakeCall("qxRfClose", {}), {}, [] { return 0; });
}

int32_t qxNetworkOpen(int32_t a, int32_t b) {
    return Dispatch(MakeCall("qxNetworkOpen", {a, b}), {}, [] { return 0; });
}

int32_t qxNetworkClose(int32_t a) {
    return Dispatch(MakeCall("qxNetworkClose", {a}), {}, [] { return 0; });
}

void qxGetHostAddress(uint8_t address[4]) {
    Dispatch(MakeCall("qxGetHostAddress", {Num(address)}), {address}, [&] {
        if (address) std::memcpy(address, W().state.hostAddress, 4);
        return 0;
    });
}

void qxGetLocalAddress(uint8_t address[4]) {
    Dispatch(MakeCall("qxGetLocalAddress", {Num(address)}), {address}, [&] {
        if (address) std::memcpy(address, W().state.localAddress, 4);
        return 0;
    });
}

void qxGetHostPorts(uint8_t record[8]) {
    Dispatch(MakeCall("qxGetHostPorts", {Num(record)}), {record}, [&] {
        if (record) std::memcpy(record, W().state.hostPorts, 8);
        return 0;
    });
}

// Stores the 8 bytes where qxGetHostPorts reads them, so a set followed by a get gives the same
// record. Null is refused with -1 and leaves the stored record as it was.
int32_t qxSetHostPorts(const uint8_t record[8]) {
    return Dispatch(MakeCall("qxSetHostPorts", {Num(record)}, "", Bytes(record, 8)),
                    {const_cast<uint8_t*>(record)}, [&] {
                        if (record) std::memcpy(W().state.hostPorts, record, 8);
                        return record ? 0 : -1;
                    });
}

int32_t qxSetLinkProfile(int32_t unused, const uint8_t profile[36]) {
    return Dispatch(MakeCall("qxSetLinkProfile", {unused, Num(profile)}, "", Bytes(profile, 36)),
                    {const_cast<uint8_t*>(profile)}, [] { return 0; });
}

int32_t qxSetLinkCode(const uint8_t record[17]) {
    return Dispatch(MakeCall("qxSetLinkCode", {Num(record)}, "", Bytes(record, 17)),
                    {const_cast<uint8_t*>(record)}, [] { return 0; });
}

int16_t qxGetSysValue(int32_t id, int32_t unused) {
    return static_cast<int16_t>(Dispatch(MakeCall("qxGetSysValue", {id, unused}), {},
                                         [] { return static_cast<int32_t>(W().state.sysValue); }));
}

int32_t qxSetSysValue(int16_t value) {
    return Dispatch(MakeCall("qxSetSysValue", {value}), {}, [&] {
        W().state.sysValue = value;
        return 0;
    });
}

// Works on the record in place: the caller fills in the size, and the default writes only the four
// bytes of the major version, low byte first, and returns 1. The recorded bytes are the record as
// it came in.
int32_t qxGetVersionEx(uint8_t record[QX_VERSION_RECORD_SIZE]) {
    return Dispatch(
        MakeCall("qxGetVersionEx", {Num(record)}, "", Bytes(record, QX_VERSION_RECORD_SIZE)),
        {record}, [&] {
            // Like the terminal, refuse a record whose size field is not filled in.
            if (!record) return 0;
            uint32_t size = static_cast<uint32_t>(record[0]) | (record[1] << 8) |
                            (record[2] << 16) | (static_cast<uint32_t>(record[3]) << 24);
            if (size != QX_VERSION_RECORD_SIZE) return 0;
            uint32_t major = static_cast<uint32_t>(W().state.osMajorVersion);
            for (int i = 0; i < 4; ++i) {
                record[QX_VERSION_MAJOR_OFFSET + i] = static_cast<uint8_t>(major >> (8 * i));
            }
            return 1;
        });
}

// ---------------------------------------------------------- sockets

int32_t qxSocketOpen(int32_t family, int32_t type, int32_t protocol) {
    // No network exists here: by default opening, binding, connecting, sending, receiving and
    // selecting all fail with -1, so a working socket has to be played by a hook or a script.
    return Dispatch(MakeCall("qxSocketOpen", {family, type, protocol}), {}, [] { return -1; });
}

int32_t qxSocketBind(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length) {
    return Dispatch(
        MakeCall("qxSocketBind", {s, Num(address), length}, "", Bytes(address, QX_SOCKADDR_SIZE)),
        {const_cast<uint8_t*>(address)}, [] { return -1; });
}

int32_t qxSocketConnect(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length) {
    return Dispatch(MakeCall("qxSocketConnect", {s, Num(address), length}, "",
                             Bytes(address, QX_SOCKADDR_SIZE)),
                    {const_cast<uint8_t*>(address)}, [] { return -1; });
}

int32_t qxSocketSend(int32_t s, const void* buf, int32_t length, int32_t flags) {
    return Dispatch(MakeCall("qxSocketSend", {s, Num(buf), length, flags}, "", Bytes(buf, length)),
                    {const_cast<void*>(buf)}, [] { return -1; });
}

int32_t qxSocketRecv(int32_t s, void* buf, int32_t length, int32_t flags) {
    return Dispatch(MakeCall("qxSocketRecv", {s, Num(buf), length, flags}), {buf},
                    [] { return -1; });
}

int32_t qxSocketSelect(int32_t unused, QxFdSet* readSet, QxFdSet* writeSet, QxFdSet* errorSet,
                       const QxTimeVal* timeout) {
    // The timeout's two values are appended after the five plain arguments, since the struct may
    // be gone when the record is read. A record therefore has 7 arguments with a timeout and 5
    // without.
    std::vector<int64_t> args{unused, Num(readSet), Num(writeSet), Num(errorSet), Num(timeout)};
    if (timeout) {
        args.push_back(timeout->seconds);
        args.push_back(timeout->microseconds);
    }
    return Dispatch(MakeCall("qxSocketSelect", std::move(args)),
                    {readSet, writeSet, errorSet, const_cast<QxTimeVal*>(timeout)},
                    [] { return -1; });
}

void qxSocketFdZero(QxFdSet* set) {
    Dispatch(MakeCall("qxSocketFdZero", {Num(set)}), {set}, [&] {
        if (set) std::memset(set, 0, sizeof(*set));
        return 0;
    });
}

void qxSocketFdSet(int32_t s, QxFdSet* set) {
    Dispatch(MakeCall("qxSocketFdSet", {s, Num(set)}), {set}, [&] {
        if (!set) return 0;
        // The count is capped before it bounds the loop, so a set that was not zeroed first is not
        // read past QX_FD_SETSIZE entries. A socket already present is not added again, and one
        // that finds the set full is dropped silently.
        uint32_t n = set->count < QX_FD_SETSIZE ? set->count : QX_FD_SETSIZE;
        for (uint32_t i = 0; i < n; ++i) {
            if (set->sockets[i] == s) return 0;
        }
        if (n < QX_FD_SETSIZE) {
            set->sockets[n] = s;
            set->count = n + 1;
        }
        return 0;
    });
}

int32_t qxSocketFdIsSet(int32_t s, const QxFdSet* set) {
    return Dispatch(MakeCall("qxSocketFdIsSet", {s, Num(set)}), {const_cast<QxFdSet*>(set)}, [&] {
        if (!set) return 0;
        uint32_t n = set->count < QX_FD_SETSIZE ? set->count : QX_FD_SETSIZE;
        for (uint32_t i = 0; i < n; ++i) {
            if (set->sockets[i] == s) return 1;
        }
        return 0;
    });
}

int32_t qxSocketShutdown(int32_t s, int32_t how) {
    return Dispatch(MakeCall("qxSocketShutdown", {s, how}), {}, [] { return 0; });
}

int32_t qxSocketClose(int32_t s) {
    return Dispatch(MakeCall("qxSocketClose", {s}), {}, [] { return 0; });
}

int32_t qxSocketGetLastError(void) {
    return Dispatch(MakeCall("qxSocketGetLastError", {}), {},
                    [] { return W().state.lastSocketError; });
}

// Copies the four bytes in network order, so the first part of the address stands first in memory
// whatever the machine's byte order. Null or text that is not a dotted IPv4 address gives -1,
// which the caller sees as 0xFFFFFFFF.
uint32_t qxSocketInetAddr(const char* text) {
    return static_cast<uint32_t>(Dispatch(MakeCall("qxSocketInetAddr", {Num(text)}, Text(text)),
                                          {const_cast<char*>(text)}, [&] {
                                              in_addr a{};
                                              if (!text || inet_pton(AF_INET, text, &a) != 1)
                                                  return -1;
                                              uint32_t v;
                                              std::memcpy(&v, &a, 4);
                                              return static_cast<int32_t>(v);
                                          }));
}

// On a little-endian machine port 80, 0x0050, gives 0x5000; on a big-endian one it stays the same.
uint16_t qxSocketHtons(uint16_t port) {
    return static_cast<uint16_t>(Dispatch(MakeCall("qxSocketHtons", {port}), {},
                                          [&] { return static_cast<int32_t>(htons(port)); }));
}

// ----------------------------------------------------- file service

int32_t qxCommListen(int32_t mode) {
    return Dispatch(MakeCall("qxCommListen", {mode}), {}, [] { return 0; });
}

int32_t qxCommWait(int32_t seconds, int32_t unused1, int32_t unused2) {
    return Dispatch(MakeCall("qxCommWait", {seconds, unused1, unused2}), {}, [] { return 0; });
}

// ------------------------------------------------- update and prompts

int32_t qxQuRegister(const char* name, const uint8_t version[2]) {
    return Dispatch(
        MakeCall("qxQuRegister", {Num(name), Num(version)}, Text(name), Bytes(version, 2)),
        {const_cast<char*>(name), const_cast<uint8_t*>(version)}, [] { return 0; });
}

int32_t qxQuNotify(char name[64], uint8_t* scratch, uint32_t scratchSize, uint8_t version[2]) {
    return Dispatch(MakeCall("qxQuNotify", {Num(name), Num(scratch), scratchSize, Num(version)}),
                    {name, scratch, version}, [&] {
                        // Nothing newer: an empty name, version 0.0, level 0.
                        if (name) name[0] = '\0';
                        if (version) version[0] = version[1] = 0;
                        return 0;
                    });
}

int32_t qxQuPrepare(int32_t unused) {
    return Dispatch(MakeCall("qxQuPrepare", {unused}), {}, [] { return 0; });
}

int32_t qxRestart(int32_t unused) {
    return Dispatch(MakeCall("qxRestart", {unused}), {}, [] { return 0; });
}

int32_t qxMessageBox(const char* text, int32_t style, const char* title, int32_t unused) {
    return Dispatch(MakeCall("qxMessageBox", {Num(text), style, Num(title), unused}, Text(text)),
                    {const_cast<char*>(text), const_cast<char*>(title)}, [] { return 0; });
}

int32_t qxShowMessage(const char* text, int32_t unused) {
    return Dispatch(MakeCall("qxShowMessage", {Num(text), unused}, Text(text)),
                    {const_cast<char*>(text)}, [] { return 0; });
}

// ------------------------------------------------------------ files

int32_t qxFileOpen(const char* name, const char* mode) {
    // The mode string goes into the record's bytes because text already holds the name.
    return Dispatch(MakeCall("qxFileOpen", {Num(name), Num(mode)}, Text(name),
                             Bytes(mode, mode ? static_cast<int64_t>(std::strlen(mode)) : 0)),
                    {const_cast<char*>(name), const_cast<char*>(mode)}, [&] {
                        if (!name || !mode) return -1;
                        fake::World& w = W();
                        std::string m(mode);
                        bool exists = w.state.files.count(name) != 0;
                        // Filled in here but put into the table only after the mode checks, so a
                        // refused open uses no handle. Mode "r" needs an existing file and starts
                        // at 0; "a" creates a missing file and starts at its end.
                        fake::OpenFile f;
                        f.name = name;
                        f.inUse = true;
                        if (m == "r") {
                            if (!exists) return -1;
                        } else if (m == "a") {
                            fake::File& file = w.state.files[name];
                            f.position = static_cast<int32_t>(file.data.size());
                            f.writable = true;
                        } else {
                            return -1;
                        }
                        // The lowest free handle, as the terminal gives them.
                        size_t h = 0;
                        while (h < w.handles.size() && w.handles[h].inUse) ++h;
                        // Numbers are reused: with 0 and 1 open, closing 0 makes the next open
                        // return 0, and the one after that returns 2.
                        if (h == w.handles.size()) w.handles.emplace_back();
                        w.handles[h] = f;
                        fake::MarkOpen(f.name);
                        return static_cast<int32_t>(h);
                    });
}

int32_t qxFileClose(int32_t handle) {
    return Dispatch(MakeCall("qxFileClose", {handle}), {}, [&] {
        fake::OpenFile* f = fake::Handle(handle);
        if (!f) return -1;
        // Cleared before MarkOpen, which would otherwise still count this handle. The entry keeps
        // its name, so f->name can still be read.
        f->inUse = false;
        fake::MarkOpen(f->name);
        return 0;
    });
}

int32_t qxFileWriteText(int32_t handle, const char* text) {
    return Dispatch(MakeCall("qxFileWriteText", {handle, Num(text)}, Text(text)),
                    {const_cast<char*>(text)}, [&] {
                        fake::OpenFile* f = fake::Handle(handle);
                        if (!f || !f->writable || !text) return -1;
                        std::string& data = W().state.files[f->name].data;
                        size_t n = std::strlen(text);
                        // Writing happens at the handle's own position, which qxFileSeek can move
                        // back, so mode "a" can overwrite. With "abcde" and position 3, writing
                        // "WXYZ" grows the data to 7 bytes and gives "abcWXYZ", with position 7.
                        size_t at = static_cast<size_t>(f->position);
                        // This also fills a gap: after a seek past the end, the bytes between the
                        // old end and the position become zero.
                        if (data.size() < at + n) data.resize(at + n, '\0');
                        data.replace(at, n, text, n);
                        f->position += static_cast<int32_t>(n);
                        return static_cast<int32_t>(n);
                    });
}

int32_t qxFileSeek(int32_t handle, int32_t offset, int32_t origin) {
    return Dispatch(MakeCall("qxFileSeek", {handle, offset, origin}), {}, [&] {
        fake::OpenFile* f = fake::Handle(handle);
        if (!f) return -1;
        // Origin 0 counts from the start, 1 from the current position and 2 from the end. The sum
        // is made in 64 bits, so it cannot overflow before the range check. A target past the end
        // is allowed and leaves the file's size alone; a refused seek keeps the old position.
        int64_t base = 0;
        if (origin == 1) {
            base = f->position;
        } else if (origin == 2) {
            base = static_cast<int64_t>(W().state.files[f->name].data.size());
        } else if (origin != 0) {
            return -1;
        }
        int64_t target = base + offset;
        if (target < 0 || target > INT32_MAX) return -1;
        f->position = static_cast<int32_t>(target);
        return 0;
    });
}

int32_t qxFileTell(int32_t handle) {
    return Dispatch(MakeCall("qxFileTell", {handle}), {}, [&] {
        fake::OpenFile* f = fake::Handle(handle);
        // The position belongs to this handle alone and may lie beyond the end of the data after a
        // seek.
        return f ? f->position : -1;
    });
}

}  // extern "C"
