"""Names of the library's result codes, for people reading a result.

Kept in step with the HC_OK and HC_E_* definitions of the library's public
header by a test; the package needs no header at run time.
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


def result_name(code):
    """The name of a result code; a code of no name (a host's own status) as "result N"."""
    return NAMES.get(code, "result %d" % code)
