/*
 * A complete HostLink application: open the port with the opening exchange,
 * send one DB request with the version-1 records and one with the version-2
 * records, print each result by name, and close the port. The host address,
 * the ports and the terminal root come from the terminal's settings.
 */
#include <stdio.h>
#include <string.h>

#include "hostlink.h"
#include "hostlink_results.h"

/* Prints a call's result; true for success. */
static int Succeeded(const char* call, HcResult result) {
    if (result == HC_OK) {
        printf("%s: %s\n", call, hcResultName(result));
    } else {
        printf("%s: %s (%d), %s\n", call, hcResultName(result), (int)result,
               hcResultDescription(result));
    }
    return result == HC_OK;
}

/* Copies text into a fixed text slot of a record, always terminated. */
static void PutText(char* slot, size_t size, const char* text) {
    memset(slot, 0, size);
    strncpy(slot, text, size - 1);
}

int main(void) {
    const char item[] = "4901234567894";
    int ok = 1;

    /* Host address 0 and no port record: both come from the settings.
     * Options 1: confirm the host with the opening exchange. */
    if (!Succeeded("hcPortOpen", hcPortOpen(0, NULL, 1, NULL, NULL))) return 1;

    /* Version 1: the texts live inside the record. */
    memset(&gReqDB, 0, sizeof gReqDB);
    PutText(gReqDB.text1, sizeof gReqDB.text1, "PRICE-LOOKUP");
    gReqDB.countA = 1;
    PutText(gReqDB.listA[0].text, sizeof gReqDB.listA[0].text, item);
    if (Succeeded("hcSendRequest(1)", hcSendRequest(1))) {
        /* gResDB is read only after a result of 0. */
        printf("  value1 %d, %u entries\n", (int)gResDB.value1, (unsigned)gResDB.count);
    } else {
        ok = 0;
    }

    /* Version 2: hcInit empties the records and the pool; variable texts are
     * copied into the library's pool by field number (1 is listA[0].text). */
    hcInit();
    PutText(gReqDB2.text1, sizeof gReqDB2.text1, "PRICE-LOOKUP");
    gReqDB2.countA = 1;
    ok = Succeeded("hcSetVariableData2(1)", hcSetVariableData2(1, item, (uint32_t)strlen(item))) &&
         ok;
    if (Succeeded("hcSendRequest2(1)", hcSendRequest2(1))) {
        printf("  value1 %d, %u entries\n", (int)gResDB2.value1, (unsigned)gResDB2.count);
        if (gResDB2.count > 0) {
            /* Variable fields of a response point into the library's storage. */
            const VarField* text = &gResDB2.list[0].text;
            const unsigned char* bytes = hcVarFieldData(text);
            if (bytes != NULL)
                printf("  first entry \"%.*s\"\n", (int)text->length, (const char*)bytes);
        }
    } else {
        ok = 0;
    }

    ok = Succeeded("hcPortClose", hcPortClose()) && ok;
    return ok ? 0 : 1;
}
