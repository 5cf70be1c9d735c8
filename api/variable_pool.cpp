// hcInit and hcSetVariableData2: the variable data pool of the version-2 records.
#include "hostlink.h"

extern "C" {

// Filled in with the variable data pool.
HC_API HcResult hcInit(void) {
    return HC_OK;
}

// Filled in with the variable data pool.
HC_API HcResult hcSetVariableData2(int32_t /*n*/, const void* /*data*/, uint32_t /*length*/) {
    return HC_E_NOT_SUPPORTED;
}

}  // extern "C"
