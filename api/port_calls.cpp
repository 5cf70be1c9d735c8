// hcPortOpen, hcPortClose, hcSendRequest, hcSendRequest2, hcRetransmit.
#include "hostlink.h"

extern "C" {

// Filled in with the request engine.
HC_API HcResult hcPortOpen(uint32_t /*hostAddress*/, const HcHostPorts* /*ports*/,
                           uint32_t /*options*/, const HcLinkProfile* /*profile*/,
                           const uint8_t* /*linkCode*/) {
    return HC_E_NOT_SUPPORTED;
}

// Filled in with the request engine.
HC_API HcResult hcPortClose(void) {
    return HC_E_NOT_SUPPORTED;
}

// Filled in with the request engine.
HC_API HcResult hcSendRequest(uint16_t /*code*/) {
    return HC_E_NOT_SUPPORTED;
}

// Filled in with the request engine.
HC_API HcResult hcSendRequest2(uint16_t /*code*/) {
    return HC_E_NOT_SUPPORTED;
}

// Filled in with the request engine.
HC_API HcResult hcRetransmit(void) {
    return HC_E_NOT_SUPPORTED;
}

}  // extern "C"
