#include "platform/terminal/terminal_state.h"
#include "platform/terminal/update_service.h"

#include "platform/terminal/terminal_settings.h"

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
