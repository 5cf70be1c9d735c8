// The one size every body buffer derives from.
#ifndef HOSTLINK_PAYLOAD_BODY_CAPACITY_H
#define HOSTLINK_PAYLOAD_BODY_CAPACITY_H

#include <stdint.h>

namespace hl {

// 33 KiB: the most an uncompressed body may hold, and so the work area a
// version-2 response decodes into; a payload's body and file-info sections
// share the same room.
constexpr uint32_t kBodyCapacity = 33 * 1024;

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_BODY_CAPACITY_H
