#include "platform/win32/system_calls.h"

namespace hl {
namespace {

Win32Calls Own() {
    return Win32Calls{::WriteFile, ::FlushFileBuffers, ::MoveFileExW, ::CreateFileW,
                      ::connect,   ::select,           ::send,        ::recv};
}

Win32Calls gCalls = Own();

}  // namespace

Win32Calls& SystemCalls() {
    return gCalls;
}

void ResetSystemCallsForTest() {
    gCalls = Own();
}

}  // namespace hl
