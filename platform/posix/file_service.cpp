// The terminal's file service: one file transfer per TCP connection from the
// host. Placeholder until the service is filled in: listening fails and every
// wait reports a plain failure, so no transfer ever looks complete.
#include "platform/qx.h"

extern "C" {

int32_t qxCommListen(int32_t) { return -1; }

int32_t qxCommWait(int32_t, int32_t, int32_t) { return -1; }

}  // extern "C"
