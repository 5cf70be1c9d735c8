// hcVarFieldData: the bytes a VarField of the version-2 records refers to.
#include "hostlink.h"

extern "C" {

// Filled in with the variable data pool.
HC_API const unsigned char* hcVarFieldData(const void* /*varField*/) {
    return nullptr;
}

}  // extern "C"
