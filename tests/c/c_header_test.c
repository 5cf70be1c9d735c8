/* A C11 application sees the same record layout and result codes as the library. */
#include <stdio.h>
#include <string.h>

#include "hostlink.h"
#include "hostlink_results.h"

/* One row of the layout table: the size this C compiler computes beside the size the record must
   have. */
struct Size {
    const char* name;
    size_t actual;
    size_t expected;
};

int main(void) {
    /* The expected sizes are literals, so a changed member, array length or padding shows up as a
       mismatch. sizeof is worked out by the compiler, so these rows test layout only; linking is
       tested by the checks after the loop. */
    const struct Size sizes[] = {
        {"HcHostPorts", sizeof(HcHostPorts), 10},
        {"HcLinkProfile", sizeof(HcLinkProfile), 36},
        {"VarField", sizeof(VarField), 8},
        {"ListEntry", sizeof(ListEntry), 136},
        {"VarListEntry", sizeof(VarListEntry), 12},
        {"gReqDB", sizeof gReqDB, 10456},
        {"gResDB", sizeof gResDB, 5288},
        {"gReqFAccess", sizeof gReqFAccess, 784},
        {"gResFAccess", sizeof gResFAccess, 524},
        {"gReqFTrance", sizeof gReqFTrance, 656},
        {"gResFTrance", sizeof gResFTrance, 412},
        {"gReqUSER", sizeof gReqUSER, 664},
        {"gResUSER", sizeof gResUSER, 668},
        {"gReqDB2", sizeof gReqDB2, 1196},
        {"gResDB2", sizeof gResDB2, 464},
        {"gReqFAccess2", sizeof gReqFAccess2, 300},
        {"gResFAccess2", sizeof gResFAccess2, 44},
        {"gReqFTrance2", sizeof gReqFTrance2, 316},
        {"gResFTrance2", sizeof gResFTrance2, 52},
        {"gReqUSER2", sizeof gReqUSER2, 324},
        {"gResUSER2", sizeof gResUSER2, 328},
        {"gTAT", sizeof gTAT, 1408},
        {"gResFindTrouble", sizeof gResFindTrouble, 20},
    };
    int failures = 0;
    size_t i;
    /* Room for the longest dotted address, 15 characters, and its terminator. */
    char text[16];
    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        if (sizes[i].actual != sizes[i].expected) {
            printf("%s: %zu bytes, expected %zu\n", sizes[i].name, sizes[i].actual,
                   sizes[i].expected);
            /* Counting instead of returning lets one run report every mismatch. */
            ++failures;
        }
    }
    /* The C program links and calls into the library. */
    if (gReqTimeOut != 7 || gFTPTimeOut != 30) {
        /* The time-outs are read before this program calls the library, so 7 and 30 are their
           initial values. */
        printf("time-outs at load: %d %d\n", gReqTimeOut, gFTPTimeOut);
        ++failures;
    }
    /* The high byte comes first: C0, A8, 00, 01 give 192, 168, 0, 1. The returned pointer must be
       the caller's own buffer. */
    if (hcLong2StrIP(0xC0A80001u, text) != text || strcmp(text, "192.168.0.1") != 0) {
        printf("hcLong2StrIP from C failed\n");
        ++failures;
    }
    /* Success here means that the call reports itself as not supported. */
    if (hcFindTrouble() != HC_E_NOT_SUPPORTED) {
        printf("hcFindTrouble from C failed\n");
        ++failures;
    }
    /* The header-only result names compile as C. */
    if (strcmp(hcResultName(HC_E_TIMEOUT), "HC_E_TIMEOUT") != 0 ||
        strcmp(hcResultName(12345), HC_RESULT_UNKNOWN_NAME) != 0) {
        printf("hcResultName from C failed\n");
        ++failures;
    }
    printf("%d passed, %d failed\n", (int)(sizeof sizes / sizeof sizes[0]) + 3 - failures,
           failures);
    return failures == 0 ? 0 : 1;
}
