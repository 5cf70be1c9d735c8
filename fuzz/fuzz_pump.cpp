// A whole session through the exported calls on the fake terminal: the
// client, transaction, connection, socket adapter and file transfers all run
// in the pump, against a host whose bytes and a terminal whose results come
// from the input. Every call must end with a defined result, and once the
// client is torn down no message or payload slot may stay taken.
//
// Input:
//   byte 0     session: bit 0 opening exchange, bit 1 ports record, bit 2 trace,
//              bit 3 register for updates, bit 4 hcUpdateApplication, bit 5 the
//              network link, bits 6-7 requests after the first (0 to 3)
//   byte 1     time-outs: request 1 + (b & 3) seconds, file transfer b >> 2
//   bytes 2-5  one per request: bits 0-2 the code, bit 3 version 2, bit 4 a file
//              with the request or response, bit 5 hcRetransmit after it
//   bytes 6-7  length L of the host's part (little-endian), then L bytes: for
//              each connection in turn a 2-byte length and what the host sends
//   the rest   one byte per socket, wait and update call, deciding its result;
//              once they run out, every call behaves well
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "api/port_flags.h"
#include "diag/trace_log.h"
#include "engine/client.h"
#include "hostlink.h"
#include "payload/payload_pool.h"
#include "platform/fake/fake_platform.h"
#include "protocol/message_pool.h"
#include "protocol/sequence.h"
#include "tests/support/result_codes.h"

namespace {

constexpr int32_t kSocket = 7;
constexpr int32_t kWouldBlock = 10035;
constexpr int32_t kReset = 10054;
constexpr uint16_t kCodes[8] = {1, 11, 20, 21, 30, 31, 40, 99};

struct Input {
    const uint8_t* host = nullptr;
    size_t hostSize = 0;
    size_t hostAt = 0;
    const uint8_t* decisions = nullptr;
    size_t decisionsSize = 0;
    size_t decisionsAt = 0;

    // The socket is open between qxSocketOpen and qxSocketClose; calls on
    // any other handle fail, as the terminal's do.
    bool open = false;
    // The bytes of the current connection still to be read.
    const uint8_t* chunk = nullptr;
    size_t chunkSize = 0;
    size_t chunkAt = 0;

    // 0 when the decisions have run out: the call behaves well.
    uint8_t Decide() { return decisionsAt < decisionsSize ? decisions[decisionsAt++] : 0; }

    void NextConnection() {
        chunk = nullptr;
        chunkSize = chunkAt = 0;
        if (hostSize - hostAt < 2) return;
        size_t n = host[hostAt] | static_cast<size_t>(host[hostAt + 1]) << 8;
        hostAt += 2;
        if (n > hostSize - hostAt) n = hostSize - hostAt;
        chunk = host + hostAt;
        chunkSize = n;
        hostAt += n;
    }
    size_t Available() const { return chunkSize - chunkAt; }
};

Input gIn;

void Trap(bool failed) {
    if (failed) __builtin_trap();
}

// A failed socket call: -1, with the error the next qxSocketGetLastError gives.
int32_t SocketError(int32_t code) {
    fake::GetState().lastSocketError = code;
    return -1;
}

bool Ours(int64_t socket) {
    return gIn.open && socket == kSocket;
}

bool OnlyOurs(const QxFdSet& set) {
    for (uint32_t i = 0; i < set.count && i < QX_FD_SETSIZE; ++i) {
        if (!Ours(set.sockets[i])) return false;
    }
    return true;
}

void InstallTerminal() {
    fake::SetHook("qxRfOpen", [](fake::CallContext&) {
        uint8_t d = gIn.Decide() % 8;
        return d == 1 ? -1 : d == 2 ? QX_RF_ALREADY_UP : 0;
    });
    fake::SetHook("qxNetworkOpen", [](fake::CallContext&) {
        uint8_t d = gIn.Decide() % 8;
        return d == 1 ? -1 : d == 2 ? QX_NETWORK_ALREADY_UP : 0;
    });
    fake::SetHook("qxSocketOpen", [](fake::CallContext&) {
        if (gIn.Decide() % 8 == 1 || gIn.open) return -1;
        gIn.open = true;
        gIn.NextConnection();
        return kSocket;
    });
    fake::SetHook("qxSocketClose", [](fake::CallContext& ctx) {
        if (!Ours(ctx.call.args.at(0))) return -1;
        gIn.open = false;
        return 0;
    });
    fake::SetHook("qxSocketConnect", [](fake::CallContext&) {
        fake::GetState().lastSocketError = kWouldBlock;
        return gIn.Decide() % 8 == 1 ? 0 : -1;
    });
    fake::SetHook("qxSocketSelect", [](fake::CallContext& ctx) {
        auto* r = static_cast<QxFdSet*>(ctx.pointers.at(0));
        auto* w = static_cast<QxFdSet*>(ctx.pointers.at(1));
        if (!OnlyOurs(*r) || !OnlyOurs(*w)) return -1;
        uint8_t d = gIn.Decide() % 8;
        if (d == 1) return -1;
        if (d == 2) {
            r->count = w->count = 0;
            return 0;
        }
        if (w->count > 0) {  // connecting
            r->count = 0;
            return 1;
        }
        w->count = 0;
        // Decision 3 reports the socket readable with nothing there.
        if (r->count > 0 && (gIn.Available() > 0 || d == 3)) return 1;
        r->count = 0;
        return 0;
    });
    fake::SetHook("qxSocketRecv", [](fake::CallContext& ctx) {
        int32_t len = static_cast<int32_t>(ctx.call.args.at(2));
        bool peek = ctx.call.args.at(3) == 2;
        if (!Ours(ctx.call.args.at(0))) return -1;
        uint8_t d = gIn.Decide();
        switch (d % 8) {
            case 1:
                return SocketError(kReset);
            case 2:
                return 0;
            case 3:
                return SocketError(kWouldBlock);
            default:
                break;
        }
        size_t n = gIn.Available();
        if (len <= 0) return 0;
        if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
        if (d % 8 == 4 && n > 1) n = 1 + (d >> 3) % (n - 1);  // a short read
        memcpy(ctx.pointers.at(0), gIn.chunk + gIn.chunkAt, n);
        if (!peek) gIn.chunkAt += n;
        return static_cast<int32_t>(n);
    });
    fake::SetHook("qxSocketSend", [](fake::CallContext& ctx) {
        int32_t len = static_cast<int32_t>(ctx.call.args.at(2));
        if (!Ours(ctx.call.args.at(0))) return -1;
        uint8_t d = gIn.Decide();
        switch (d % 8) {
            case 1:
                return SocketError(kReset);
            case 2:
                return SocketError(kWouldBlock);
            case 3:
                return len > 0 ? 0 : -1;
            case 4:
                return len > 1 ? 1 + (d >> 3) % (len - 1) : len;
            default:
                return len;
        }
    });
    fake::SetHook("qxCommWait", [](fake::CallContext&) {
        switch (gIn.Decide() % 8) {
            case 1:
                return static_cast<int32_t>(QXCOMM_TIMEOUT);
            case 2:
                return static_cast<int32_t>(QXCOMM_FILENOTFOUND);
            case 3:
                return -1;
            default:
                return 0;
        }
    });
    fake::SetHook("qxQuNotify", [](fake::CallContext& ctx) {
        uint8_t d = gIn.Decide();
        char* name = static_cast<char*>(ctx.pointers.at(0));
        uint8_t* version = static_cast<uint8_t*>(ctx.pointers.at(2));
        // Now and then a name that fills the whole buffer.
        memset(name, 'N', 64);
        if ((d & 0x80) == 0) strcpy(name, "NEWAPP");
        version[0] = d;
        version[1] = static_cast<uint8_t>(d >> 4);
        return static_cast<int32_t>(d % 6) - 2;  // failures and the levels
    });
    fake::SetHook("qxMessageBox", [](fake::CallContext&) {
        return gIn.Decide() % 2 == 0 ? static_cast<int32_t>(QX_MB_ACCEPTED) : 0;
    });
}

// The request records: a file transfer always names its file; the others
// carry one when asked.
void FillRequest(bool file) {
    memset(&gReqDB, 0, sizeof gReqDB);
    memset(&gReqFTrance, 0, sizeof gReqFTrance);
    memset(&gReqUSER, 0, sizeof gReqUSER);
    memset(&gReqDB2.downloadTag, 0, sizeof gReqDB2.downloadTag);
    memset(&gReqFTrance2, 0, sizeof gReqFTrance2);
    memset(&gReqUSER2, 0, sizeof gReqUSER2);
    strcpy(gReqFTrance.directory, "\\data");
    strcpy(gReqFTrance.fileName, "up.dat");
    strcpy(gReqFTrance2.directory, "\\data");
    strcpy(gReqFTrance2.fileName, "up.dat");
    if (!file) return;
    strcpy(gReqDB.downloadTag, "tag");
    strcpy(gReqDB2.downloadTag, "tag");
    gReqUSER.fileFlag = 1;
    strcpy(gReqUSER.fileName, "user.dat");
    gReqUSER2.fileFlag = 1;
    strcpy(gReqUSER2.fileName, "user.dat");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint8_t session = data[0];
    const uint8_t timeouts = data[1];
    const uint8_t* requests = data + 2;
    size_t hostSize = data[6] | static_cast<size_t>(data[7]) << 8;
    if (hostSize > size - 8) hostSize = size - 8;
    gIn = Input();
    gIn.host = data + 8;
    gIn.hostSize = hostSize;
    gIn.decisions = data + 8 + hostSize;
    gIn.decisionsSize = size - 8 - hostSize;

    // A fresh terminal, client and library state for every input.
    fake::Reset();
    if (session & 4) fake::PutFile("__reqlog.l0g", "");
    hl::TraceResetForTest();
    hl::Client::ResetForTest();
    hl::SetSequenceForTest(100);
    hl::gPortOpen = 0;
    hl::gNetworkMode = 0;
    hl::gLinkAlreadyUp = 0;
    InstallTerminal();
    Trap(hcInit() != HC_OK);
    gReqTimeOut = static_cast<int16_t>(1 + (timeouts & 3));
    gFTPTimeOut = static_cast<int16_t>(timeouts >> 2);

    if (session & 8) {
        Trap(hcNotifyNebuSCBinfo("APP", 0x0102) != HC_OK);
    } else {
        Trap(hcNotifyNebuSCBinfo(nullptr, -1) != HC_OK);
    }

    HcHostPorts ports{};
    ports.hostPort = 6000;
    ports.filePort = 6001;
    uint32_t options = (session & 1) ? 1 : 0;
    if (session & 32) options |= 0x01000000;
    Trap(!IsDocumentedResult(
        hcPortOpen(0, (session & 2) ? &ports : nullptr, options, nullptr, nullptr)));

    const int count = 1 + (session >> 6);
    for (int i = 0; i < count; ++i) {
        const uint8_t r = requests[i];
        const uint16_t code = kCodes[r & 7];
        const bool version2 = (r & 8) != 0;
        FillRequest((r & 16) != 0);
        Trap(!IsDocumentedResult(version2 ? hcSendRequest2(code) : hcSendRequest(code)));
        if (r & 32) Trap(!IsDocumentedResult(hcRetransmit()));
    }
    if (session & 16) Trap(!IsDocumentedResult(hcUpdateApplication()));
    Trap(hcPortClose() != HC_OK);

    hl::Client::ResetForTest();
    Trap(hl::MessagePool::InUse() != 0);
    Trap(hl::PayloadPool::InUse() != 0);
    // Free what the fake recorded within the input, so that no input looks
    // like a leak to the fuzzer.
    fake::Reset();
    return 0;
}
