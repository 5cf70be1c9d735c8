// The results an exported call may return: success and the documented codes.
#ifndef HOSTLINK_TESTS_SUPPORT_RESULT_CODES_H
#define HOSTLINK_TESTS_SUPPORT_RESULT_CODES_H

#include "hostlink.h"

inline bool IsDocumentedResult(HcResult r) {
    static const HcResult kResults[] = {
        HC_OK,       HC_E_HOST_REFUSED,   HC_E_OPEN,       HC_E_ALREADY_OPEN,  HC_E_NOT_OPEN,
        HC_E_CREATE, HC_E_RESPONSE,       HC_E_TIMEOUT,    HC_E_FILE_SEND,     HC_E_FILE_RECV,
        HC_E_UPDATE, HC_E_FILE_NOT_FOUND, HC_E_NO_REQUEST, HC_E_NOT_SUPPORTED, HC_E_POOL_FULL,
        HC_E_ARG1,   HC_E_ARG2,           HC_E_PROTOCOL,
    };
    for (HcResult known : kResults) {
        if (r == known) return true;
    }
    return false;
}

#endif  // HOSTLINK_TESTS_SUPPORT_RESULT_CODES_H
