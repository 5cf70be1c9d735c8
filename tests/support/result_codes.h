// The results an exported call may return: the codes of the result table, but
// the one that is only ever sent to the host.
#ifndef HOSTLINK_TESTS_SUPPORT_RESULT_CODES_H
#define HOSTLINK_TESTS_SUPPORT_RESULT_CODES_H

#include <string.h>

#include "hostlink_results.h"

inline bool IsDocumentedResult(HcResult r) {
    return r != HC_E_SEQUENCE && strcmp(hcResultName(r), HC_RESULT_UNKNOWN_NAME) != 0;
}

#endif  // HOSTLINK_TESTS_SUPPORT_RESULT_CODES_H
