/*
 * A terminal application for the end-to-end tests under wine: it runs the
 * operations of tests/python/end_to_end.py through HostLink.dll, one a line
 * on standard input, and writes each call's result as one line to the file
 * named by its argument, flushed at once (so results before a call that
 * ends the process are kept). Operations:
 *   open HOSTPORT FILEPORT OPTIONS   hcPortOpen(127.0.0.1, ports, options)
 *   close | retransmit | update      hcPortClose, hcRetransmit, hcUpdateApplication
 *   timeouts REQUEST FILE            hcTimeOutSet
 *   notify HEXNAME VERSION           hcNotifyNebuSCBinfo ("-" for no name)
 *   fill KIND VERSION                the request record emptied (version 2: hcInit)
 *   send CODE VERSION                hcSendRequest or hcSendRequest2
 *   sleep MILLISECONDS
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "hostlink.h"

static int HexName(const char* hex, char* out, size_t size) {
    size_t n = strlen(hex) / 2;
    if (n + 1 > size) return 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned value = 0;
        if (sscanf(hex + 2 * i, "%2x", &value) != 1) return 0;
        out[i] = (char)value;
    }
    out[n] = '\0';
    return 1;
}

static long Run(const char* line) {
    char op[16] = "";
    long a = 0, b = 0, c = 0;
    char text[160] = "";
    if (sscanf(line, "%15s", op) != 1) return -9999;
    if (strcmp(op, "open") == 0 && sscanf(line, "%*s %ld %ld %ld", &a, &b, &c) == 3) {
        HcHostPorts ports;
        memset(&ports, 0, sizeof ports);
        ports.hostPort = (uint16_t)a;
        ports.filePort = (uint16_t)b;
        return hcPortOpen(hcStrIP2Long("127.0.0.1"), &ports, (uint32_t)c, NULL, NULL);
    }
    if (strcmp(op, "close") == 0) return hcPortClose();
    if (strcmp(op, "retransmit") == 0) return hcRetransmit();
    if (strcmp(op, "update") == 0) return hcUpdateApplication();
    if (strcmp(op, "timeouts") == 0 && sscanf(line, "%*s %ld %ld", &a, &b) == 2)
        return hcTimeOutSet((int16_t)a, (int16_t)b);
    if (strcmp(op, "notify") == 0 && sscanf(line, "%*s %159s %ld", text, &a) == 2) {
        char name[80];
        if (strcmp(text, "-") == 0) return hcNotifyNebuSCBinfo(NULL, (int16_t)a);
        if (!HexName(text, name, sizeof name)) return -9999;
        return hcNotifyNebuSCBinfo(name, (int16_t)a);
    }
    if (strcmp(op, "fill") == 0 && sscanf(line, "%*s %ld %ld", &a, &b) == 2) {
        if (a != 0) return -9999; /* DB records only */
        if (b == 2) return hcInit();
        memset(&gReqDB, 0, sizeof gReqDB);
        return 0;
    }
    if (strcmp(op, "send") == 0 && sscanf(line, "%*s %ld %ld", &a, &b) == 2)
        return b == 2 ? hcSendRequest2((uint16_t)a) : hcSendRequest((uint16_t)a);
    if (strcmp(op, "sleep") == 0 && sscanf(line, "%*s %ld", &a) == 1) {
        Sleep((DWORD)a);
        return 0;
    }
    return -9999; /* an operation this runner does not know */
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: exchange_runner RESULTFILE < operations\n");
        return 2;
    }
    FILE* results = fopen(argv[1], "w");
    if (results == NULL) {
        fprintf(stderr, "exchange_runner: cannot write %s\n", argv[1]);
        return 1;
    }
    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        fprintf(results, "%ld\n", Run(line));
        fflush(results);
    }
    fclose(results);
    return 0;
}
