/*
 * Calls that need no host, from a program built against HostLink as its
 * users build: time-outs, address conversion, result names and the version.
 *
 *   pure_calls [VERSION]   VERSION: what the package files say (CMake, pkg-config)
 */
#include <stdio.h>
#include <string.h>

#include "hostlink.h"
#include "hostlink_results.h"

static int failures = 0;

static void Expect(int ok, const char* what) {
    if (!ok) {
        printf("failed: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    uint16_t request = 0;
    uint16_t file = 0;
    char text[16];

    Expect(hcTimeOutSet(20, 60) == HC_OK, "hcTimeOutSet(20, 60)");
    Expect(hcTimeOutGet(&request, &file) == HC_OK && request == 20 && file == 60, "hcTimeOutGet");
    Expect(hcTimeOutSet(301, 0) == HC_E_ARG1, "hcTimeOutSet(301, 0) is refused");

    Expect(hcStrIP2Long("192.168.0.1") == 0xC0A80001u, "hcStrIP2Long");
    Expect(hcStrIP2Long("host") == HC_IP_INVALID, "hcStrIP2Long of a name");
    Expect(hcLong2StrIP(0x0A000102u, text) == text && strcmp(text, "10.0.1.2") == 0,
           "hcLong2StrIP");

    Expect(strcmp(hcResultName(HC_E_TIMEOUT), "HC_E_TIMEOUT") == 0, "hcResultName(HC_E_TIMEOUT)");
    Expect(strcmp(hcResultName(-1), HC_RESULT_UNKNOWN_NAME) == 0,
           "hcResultName of an unknown code");
    Expect(hcResultDescription(-1) != NULL, "hcResultDescription of an unknown code");

    if (argc > 1 && strcmp(argv[1], HOSTLINK_VERSION_STRING) != 0) {
        printf("failed: the package says version %s, the header %s\n", argv[1],
               HOSTLINK_VERSION_STRING);
        ++failures;
    }
    printf("HostLink %s: %s\n", HOSTLINK_VERSION_STRING,
           failures == 0 ? "all calls as expected" : "FAILED");
    return failures == 0 ? 0 : 1;
}
