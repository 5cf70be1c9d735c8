// The version query of the adapter. HostLink.dll asks the system itself:
// GetVersionExW, whose 276-byte record (size first, major version at offset
// 4) is the one the adapter fills. Everywhere else the terminal library's
// stand-in, qxGetVersionEx, answers it.
#ifndef HOSTLINK_PLATFORM_SYSTEM_VERSION_H
#define HOSTLINK_PLATFORM_SYSTEM_VERSION_H

#include <stdint.h>

#include "platform/qx.h"

#if defined(_WIN32) && defined(HOSTLINK_SYSTEM_VERSION)
extern "C" __declspec(dllimport) int __stdcall GetVersionExW(void* record);
#endif

namespace hl {

// Returns 1 with the major version filled in, or 0.
inline int32_t SystemVersionQuery(uint8_t record[QX_VERSION_RECORD_SIZE]) {
#if defined(_WIN32) && defined(HOSTLINK_SYSTEM_VERSION)
    return GetVersionExW(record) != 0 ? 1 : 0;
#else
    return qxGetVersionEx(record);
#endif
}

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_SYSTEM_VERSION_H
