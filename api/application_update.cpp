// hcUpdateApplication, hcNotifyNebuSCBinfo, hcGetNewSCBinfo: the application update.
#include "hostlink.h"

extern "C" {

// Filled in with the application update.
HC_API HcResult hcUpdateApplication(void) {
    return HC_E_NOT_SUPPORTED;
}

// Filled in with the application update.
HC_API HcResult hcNotifyNebuSCBinfo(const char* /*name*/, int16_t /*version*/) {
    return HC_E_NOT_SUPPORTED;
}

// Filled in with the application update.
HC_API HcResult hcGetNewSCBinfo(char* /*name*/, uint16_t* /*version*/) {
    return HC_E_NOT_SUPPORTED;
}

}  // extern "C"
