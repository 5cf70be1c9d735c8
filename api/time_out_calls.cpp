// hcTimeOutSet and hcTimeOutGet: the two exported time-outs, in seconds.
#include "hostlink.h"

namespace {

constexpr int16_t kTimeOutMin = 1;
constexpr int16_t kTimeOutMax = 300;
constexpr int16_t kTimeOutKeep = 0;  // leaves the current value as it is

bool TimeOutInRange(int16_t seconds) {
    return seconds >= kTimeOutMin && seconds <= kTimeOutMax;
}

}  // namespace

extern "C" {

HC_API HcResult hcTimeOutSet(int16_t requestTimeout, int16_t fileTimeout) {
    if (TimeOutInRange(requestTimeout)) {
        gReqTimeOut = requestTimeout;
    } else if (requestTimeout != kTimeOutKeep) {
        return HC_E_ARG1;
    }
    // A valid request time-out stays stored even when the second one is refused.
    if (TimeOutInRange(fileTimeout)) {
        gFTPTimeOut = fileTimeout;
    } else if (fileTimeout != kTimeOutKeep) {
        return HC_E_ARG2;
    }
    return HC_OK;
}

HC_API HcResult hcTimeOutGet(uint16_t* requestTimeout, uint16_t* fileTimeout) {
    if (!requestTimeout) return HC_E_ARG1;
    if (!fileTimeout) return HC_E_ARG2;
    *requestTimeout = static_cast<uint16_t>(gReqTimeOut);
    *fileTimeout = static_cast<uint16_t>(gFTPTimeOut);
    return HC_OK;
}

}  // extern "C"
