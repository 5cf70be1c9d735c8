// State the emulated terminal keeps in memory, and the hooks tests use to
// inspect it and to start again as if the process had just begun.
#ifndef HOSTLINK_PLATFORM_TERMINAL_TERMINAL_STATE_H
#define HOSTLINK_PLATFORM_TERMINAL_TERMINAL_STATE_H

#include <stdint.h>

namespace hl {

// Pause of ms milliseconds, already scaled; returns early on nothing.
void SleepMilliseconds(double ms);

// ------------------------------------------------------------ tests only

// Reloads the settings and forgets every state below: result-list
// positions, recorded closes, link profile and code, the sys value, the
// clock offset, open files and open sockets.
void ResetTerminalForTest();

struct LinkRecordForTest {
    uint32_t rfOpens;
    uint32_t rfCloses;
    uint32_t networkOpens;
    uint32_t networkCloses;
    bool hasProfile;
    uint8_t profile[36];
    bool hasLinkCode;
    uint32_t linkCodeLength;  // the code itself is not handed out
};
LinkRecordForTest LinkRecord();

// Per-module resets, called by ResetTerminalForTest.
void ResetLinkStateForTest();
void ResetClockForTest();
void ResetFilesForTest();
void ResetSocketsForTest();

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_TERMINAL_STATE_H
