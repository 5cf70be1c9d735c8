// The emulated update service and prompts keep what they were asked in
// memory; tests read it here and start again from nothing.
#ifndef HOSTLINK_PLATFORM_TERMINAL_UPDATE_SERVICE_H
#define HOSTLINK_PLATFORM_TERMINAL_UPDATE_SERVICE_H

#include <stdint.h>

namespace hl {

// ------------------------------------------------------------ tests only

struct UpdateRecordForTest {
    uint32_t registers;  // qxQuRegister calls
    char name[64];       // the last registered name
    uint8_t version[2];  // and its version bytes
    uint32_t notifies;   // qxQuNotify calls
    uint32_t prepares;   // qxQuPrepare calls
    uint32_t restarts;   // qxRestart calls that returned
    uint32_t prompts;    // qxMessageBox and qxShowMessage calls
};
UpdateRecordForTest UpdateRecord();

// Forgets every call above and the position in update_notify_results.
void ResetUpdateServiceForTest();

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_UPDATE_SERVICE_H
