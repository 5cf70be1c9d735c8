/*
 * Puts the terminal back to its starting state between tests, clearing any write fault before the
 * settings are read again.
 */
#include "platform/posix/terminal_state.h"
#include "platform/posix/update_service.h"

#include "platform/posix/terminal_settings.h"

namespace hl {

void ResetTerminalForTest() {
    ResetFilesForTest();
    ResetSocketsForTest();
    ResetLinkStateForTest();
    ResetClockForTest();
    ResetUpdateServiceForTest();
    SetSettingsWriteFaultForTest(SettingsWriteFault::kNone);
    ReloadSettingsForTest();
}

}  // namespace hl
