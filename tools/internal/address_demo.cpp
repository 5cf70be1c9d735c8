// A first run of the library in the emulated terminal: converts addresses,
// sets the time-outs and writes trace lines to the terminal's log.
#include <cstdio>

#include "diag/trace_log.h"
#include "hostlink.h"

int main(int argc, char** argv) {
    const char* texts[] = {"192.168.0.1", "10.1", "1..2.3", "300.0.0.1", "a.b"};
    for (const char* text : texts) {
        uint32_t address = hcStrIP2Long(text);
        char back[16];
        if (address == HC_IP_INVALID) {
            std::printf("%-12s -> unreadable\n", text);
            continue;
        }
        std::printf("%-12s -> 0x%08X -> %s\n", text, address, hcLong2StrIP(address, back));
        hl::TraceLog("address %s = %08x\r\n", text, address);
    }
    HcResult set = hcTimeOutSet(10, 60);
    uint16_t request = 0, file = 0;
    HcResult got = hcTimeOutGet(&request, &file);
    std::printf("hcTimeOutSet(10, 60) = %d; hcTimeOutGet = %d: request %u s, file %u s\n", set, got,
                request, file);
    hl::TraceCallStart("address_demo");
    hl::TraceCallEnd("address_demo", 0);
    if (argc > 1) std::printf("trace log: %s\n", argv[1]);
    return 0;
}
