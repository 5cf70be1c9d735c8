"""Names and descriptions of the library's result codes, for people reading a result.

Kept in step with the HC_OK and HC_E_* definitions of the library's public
header and the descriptions of hostlink_results.h by a test; the package
needs no header at run time.
"""

NAMES = {
    0: "HC_OK",
    -404: "HC_E_HOST_REFUSED",
    -2013: "HC_E_OPEN",
    -2014: "HC_E_ALREADY_OPEN",
    -2016: "HC_E_NOT_OPEN",
    -2017: "HC_E_CREATE",
    -2018: "HC_E_RESPONSE",
    -2019: "HC_E_TIMEOUT",
    -2020: "HC_E_FILE_SEND",
    -2021: "HC_E_FILE_RECV",
    -2023: "HC_E_UPDATE",
    -2035: "HC_E_FILE_NOT_FOUND",
    -2046: "HC_E_NO_REQUEST",
    -2047: "HC_E_NOT_SUPPORTED",
    -2048: "HC_E_POOL_FULL",
    -2049: "HC_E_SEQUENCE",
    -2101: "HC_E_ARG1",
    -2102: "HC_E_ARG2",
    -2255: "HC_E_PROTOCOL",
}


DESCRIPTIONS = {
    0: "success",
    -404: "the host refused the request",
    -2013: "the link or the host connection did not come up",
    -2014: "the port is already open",
    -2016: "the port is not open",
    -2017: "the request message could not be built",
    -2018: "the response did not decode or answers another request code",
    -2019: "the exchange with the host ran out of time",
    -2020: "sending the request's file failed",
    -2021: "receiving the response's file was dropped",
    -2023: "the application update ran out of attempts or found no file",
    -2035: "the file of the file transfer does not exist",
    -2046: "there is no request to retransmit",
    -2047: "operation not supported",
    -2048: "the variable data pool has no room, or the length is too large",
    -2049: "sequence error (sent to the host, never returned)",
    -2101: "the first argument is invalid",
    -2102: "the second argument is invalid",
    -2255: "the host's answer did not match the request",
}
UNKNOWN_DESCRIPTION = "a result code the library's header does not know"


def result_description(code):
    """The one-line description of a result code."""
    return DESCRIPTIONS.get(code, UNKNOWN_DESCRIPTION)


def result_name(code):
    """The name of a result code; a code of no name (a host's own status) as "result N"."""
    return NAMES.get(code, "result %d" % code)
