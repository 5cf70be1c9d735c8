// hcPortOpen, hcPortClose, hcSendRequest, hcSendRequest2, hcRetransmit: the
// link up and down, the host's address and ports, and the request calls,
// which hand the work to the client.
#include "api/application_update.h"
#include "api/port_flags.h"
#include "diag/trace_log.h"
#include "engine/client.h"
#include "hostlink.h"
#include "payload/address_text.h"
#include "platform/byte_io.h"
#include "platform/qx.h"

namespace {

using hl::kAddressTextSize;

// Link attempts of hcPortOpen, with no pause between them.
constexpr int32_t kLinkAttempts = 3;
// Arguments of the network link operations.
constexpr int32_t kNetworkLink = 5;
constexpr int32_t kNetworkOpenMode = 2;
// Upper half of the options that asks for the network link, and the bit
// taken out of the options when it does.
constexpr uint32_t kNetworkModeMarker = 0x0100;
constexpr uint32_t kNetworkModeBit = 1u << 24;

// Argument records handed to the terminal library.
constexpr uint32_t kLinkProfileSize = 36;
constexpr uint32_t kLinkProfileDataSize = 32;
constexpr uint32_t kLinkCodeSize = 13;
constexpr uint32_t kLinkCodeRecordSize = 4 + kLinkCodeSize;
constexpr uint32_t kHostPortsRecordSize = 8;
constexpr uint32_t kHostPortOffset = 0;
constexpr uint32_t kFilePortOffset = 6;

// The terminal setting cleared for the time of a request, and restored.
constexpr int32_t kRequestSysValueId = 5;
constexpr int16_t kRequestSysValue = 0;

uint32_t AddressFromBytes(const uint8_t b[4]) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

// Brings the link up in at most three attempts. 0 when it is up (also when
// it was up already), otherwise the last attempt's result.
int32_t OpenLink() {
    int32_t r = 0;
    for (int32_t attempt = 0; attempt < kLinkAttempts; ++attempt) {
        r = hl::gNetworkMode == 1 ? qxNetworkOpen(kNetworkLink, kNetworkOpenMode) : qxRfOpen();
        if (r == 0) {
            // Brought up here, so it is ours to close.
            hl::gLinkAlreadyUp = 0;
            return 0;
        }
        int32_t alreadyUp = QX_RF_ALREADY_UP;
        if (hl::gNetworkMode == 1) {
            HL_TRACE("qxNetworkOpenError(%d)\r\n", r);
            alreadyUp = QX_NETWORK_ALREADY_UP;
        } else {
            HL_TRACE("qxRfOpenError(%d)\r\n", r);
        }
        if (r == alreadyUp) {
            // Someone else's link: never closed here.
            hl::gLinkAlreadyUp = 1;
            return 0;
        }
        hl::gLinkAlreadyUp = 0;
    }
    return r;
}

void CloseLink() {
    if (hl::gLinkAlreadyUp == 1) return;
    if (hl::gNetworkMode == 1) {
        qxNetworkClose(kNetworkLink);
    } else {
        qxRfClose();
    }
}

void SetLinkProfile(const HcLinkProfile& profile) {
    uint8_t copy[kLinkProfileSize];
    hl::StoreU32(copy, profile.value);
    qxMemCopy(copy + 4, profile.data, kLinkProfileDataSize);
    qxSetLinkProfile(0, copy);
}

void SetLinkCode(const uint8_t* code) {
    uint8_t record[kLinkCodeRecordSize];
    hl::StoreU32(record, code[0] != 0 ? kLinkCodeSize : 0);
    qxMemCopy(record + 4, code, kLinkCodeSize);
    qxSetLinkCode(record);
    // The code is a secret: leave no copy of it behind on the stack.
    qxMemSet(record, 0, sizeof record);
}

// Steps shared by the three request calls; version 0 is the retransmission.
HcResult RequestCall(const char* name, int32_t version, uint16_t code) {
    hl::TraceCallStart(name);
    hl::Client& client = hl::Client::Instance();
    if (hl::gPortOpen == 0) {
        if (version != 0) client.PrepareRequest(code, version);
        hl::TraceCallEnd(name, HC_E_NOT_OPEN);
        return HC_E_NOT_OPEN;
    }
    int16_t saved = qxGetSysValue(kRequestSysValueId, 0);
    qxSetSysValue(kRequestSysValue);
    hl::UpdateRegisterStep();  // the update service learns who is asking

    int32_t requestTimeout = gReqTimeOut;
    int32_t fileTimeout = gFTPTimeOut;
    HcResult result = version != 0 ? client.RequestSend(version, code, requestTimeout, fileTimeout)
                                   : client.Retransmit(requestTimeout, fileTimeout);
    hl::UpdateCheckStep(result);  // may fetch a new application; never changes the result

    qxSetSysValue(saved);
    hl::TraceCallEnd(name, result);
    return result;
}

}  // namespace

extern "C" {

HC_API HcResult hcPortOpen(uint32_t hostAddress, const HcHostPorts* ports, uint32_t options,
                           const HcLinkProfile* profile, const uint8_t* linkCode) {
    hl::TraceCallStart("hcPortOpen");
    if (hostAddress == 0) {
        uint8_t b[4] = {};
        qxGetHostAddress(b);
        hostAddress = AddressFromBytes(b);
    }
    char hostText[kAddressTextSize];
    hcLong2StrIP(hostAddress, hostText);

    if (hl::gPortOpen == 1) {
        hl::TraceCallEnd("hcPortOpen", HC_E_ALREADY_OPEN);
        return HC_E_ALREADY_OPEN;
    }

    if (options >> 16 == kNetworkModeMarker) {
        hl::gNetworkMode = 1;
        options &= ~kNetworkModeBit;
    } else {
        hl::gNetworkMode = 0;
    }
    if (profile != nullptr) SetLinkProfile(*profile);
    if (linkCode != nullptr) SetLinkCode(linkCode);

    int32_t link = OpenLink();

    uint8_t own[4] = {};
    qxGetLocalAddress(own);
    char ownText[kAddressTextSize];
    hcLong2StrIP(AddressFromBytes(own), ownText);

    // Only a link that came up (or was up already) goes on; every failed
    // attempt, whatever the sign of its result, ends here.
    if (link != 0) {
        hl::TraceCallEnd("hcPortOpen", HC_E_OPEN);
        return HC_E_OPEN;
    }

    uint8_t record[kHostPortsRecordSize] = {};
    qxGetHostPorts(record);
    uint16_t hostPort = 0;
    uint16_t filePort = 0;
    if (ports != nullptr) {
        hostPort = ports->hostPort;
        filePort = ports->filePort;
        HL_TRACE("host = %s:%d,%d\r\n", hostText, hostPort, filePort);
        // The terminal keeps its own host port; only the file port is taken.
        hl::StoreU16(record + kFilePortOffset, filePort);
        qxSetHostPorts(record);
    } else {
        hostPort = hl::LoadU16(record + kHostPortOffset);
        filePort = hl::LoadU16(record + kFilePortOffset);
        HL_TRACE("host = %s:%d,%d\r\n", hostText, hostPort, filePort);
    }

    HcResult result =
        hl::Client::Instance().Open(ownText, hostText, hostPort, filePort, options, gReqTimeOut);
    if (result == HC_OK) {
        hl::gPortOpen = 1;
    } else {
        HL_TRACE("qxRfClose\r\n");
        CloseLink();
        hl::gPortOpen = 0;
        result = HC_E_OPEN;
    }
    hl::TraceCallEnd("hcPortOpen", result);
    return result;
}

HC_API HcResult hcPortClose(void) {
    hl::TraceCallStart("hcPortClose");
    hl::Client::Instance().Close();
    CloseLink();
    hl::gPortOpen = 0;
    hl::TraceCallEnd("hcPortClose", HC_OK);
    return HC_OK;
}

HC_API HcResult hcSendRequest(uint16_t code) {
    return RequestCall("hcSendRequest", hl::kApiVersion1, code);
}

HC_API HcResult hcSendRequest2(uint16_t code) {
    return RequestCall("hcSendRequest2", hl::kApiVersion2, code);
}

HC_API HcResult hcRetransmit(void) {
    return RequestCall("hcRetransmit", 0, 0);
}

}  // extern "C"
