// The update service and the prompts. Placeholders until they are filled in:
// no update is ever offered, questions are never accepted, and nothing is
// shown or restarted.
#include "platform/qx.h"

extern "C" {

int32_t qxQuRegister(const char*, const uint8_t*) { return -1; }

// Reports a failure, with an empty name and version 0.0.
int32_t qxQuNotify(char name[64], uint8_t*, uint32_t, uint8_t version[2]) {
    if (name != nullptr) name[0] = '\0';
    if (version != nullptr) {
        version[0] = 0;
        version[1] = 0;
    }
    return -1;
}

int32_t qxQuPrepare(int32_t) { return -1; }

// Returns instead of restarting.
int32_t qxRestart(int32_t) { return -1; }

// 0: not accepted.
int32_t qxMessageBox(const char*, int32_t, const char*, int32_t) { return 0; }

int32_t qxShowMessage(const char*, int32_t) { return -1; }

}  // extern "C"
