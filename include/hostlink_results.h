/*
 * HostLink result names: the name ("HC_E_TIMEOUT") and a one-line description
 * of each result code. Header only: nothing here is exported by the library.
 * Usable from C (C11) and C++.
 *
 *   printf("%s: %s\n", hcResultName(r), hcResultDescription(r));
 *
 * Codes not in the table get a generic text, never a null pointer.
 */
#ifndef HOSTLINK_RESULTS_H
#define HOSTLINK_RESULTS_H

#include "hostlink.h"

/* One result per line: X(code, description). Tools read this table as text. */
#define HC_RESULT_TABLE(X)                                                              \
    X(HC_OK, "success")                                                                 \
    X(HC_E_HOST_REFUSED, "the host refused the request")                                \
    X(HC_E_OPEN, "the link or the host connection did not come up")                     \
    X(HC_E_ALREADY_OPEN, "the port is already open")                                    \
    X(HC_E_NOT_OPEN, "the port is not open")                                            \
    X(HC_E_CREATE, "the request message could not be built")                            \
    X(HC_E_RESPONSE, "the response did not decode or answers another request code")     \
    X(HC_E_TIMEOUT, "the exchange with the host ran out of time")                       \
    X(HC_E_FILE_SEND, "sending the request's file failed")                              \
    X(HC_E_FILE_RECV, "receiving the response's file was dropped")                      \
    X(HC_E_UPDATE, "the application update ran out of attempts or found no file")       \
    X(HC_E_FILE_NOT_FOUND, "the file of the file transfer does not exist")              \
    X(HC_E_NO_REQUEST, "there is no request to retransmit")                             \
    X(HC_E_NOT_SUPPORTED, "operation not supported")                                    \
    X(HC_E_POOL_FULL, "the variable data pool has no room, or the length is too large") \
    X(HC_E_SEQUENCE, "sequence error (sent to the host, never returned)")               \
    X(HC_E_ARG1, "the first argument is invalid")                                       \
    X(HC_E_ARG2, "the second argument is invalid")                                      \
    X(HC_E_PROTOCOL, "the host's answer did not match the request")

#define HC_RESULT_UNKNOWN_NAME "HC_UNKNOWN"
#define HC_RESULT_UNKNOWN_DESCRIPTION "a result code this header does not know"

/* The code's name, such as "HC_E_TIMEOUT"; HC_RESULT_UNKNOWN_NAME for others. */
static inline const char* hcResultName(HcResult result) {
#define HC_RESULT_NAME_CASE(code, description) \
    case code:                                 \
        return #code;
    switch (result) {
        HC_RESULT_TABLE(HC_RESULT_NAME_CASE)
        default:
            return HC_RESULT_UNKNOWN_NAME;
    }
#undef HC_RESULT_NAME_CASE
}

/* A one-line description of the code; HC_RESULT_UNKNOWN_DESCRIPTION for others. */
static inline const char* hcResultDescription(HcResult result) {
#define HC_RESULT_DESCRIPTION_CASE(code, description) \
    case code:                                        \
        return description;
    switch (result) {
        HC_RESULT_TABLE(HC_RESULT_DESCRIPTION_CASE)
        default:
            return HC_RESULT_UNKNOWN_DESCRIPTION;
    }
#undef HC_RESULT_DESCRIPTION_CASE
}

#endif /* HOSTLINK_RESULTS_H */
