// hcFindTrouble and hcWaitFT: exported for the applications that link them,
// supported by no terminal.
#include "hostlink.h"

extern "C" {

HC_API HcResult hcFindTrouble(void) {
    return HC_E_NOT_SUPPORTED;
}

HC_API HcResult hcWaitFT(int32_t /*unused*/) {
    return HC_E_NOT_SUPPORTED;
}

}  // extern "C"
