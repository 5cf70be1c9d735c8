// Fixed storage for every message object: six slots of 64 bytes, so that no
// message ever touches the heap. A full pool is an ordinary failure.
#ifndef HOSTLINK_PROTOCOL_MESSAGE_POOL_H
#define HOSTLINK_PROTOCOL_MESSAGE_POOL_H

#include <stdint.h>

namespace hl {

class MessagePool {
public:
    static constexpr uint32_t kSlots = 6;
    // Every message class but Test fits; data message bodies live in payloads.
    static constexpr uint32_t kSlotSize = 64;

    // The free slot with the lowest index, or null when size is above 64 or
    // all slots are taken.
    [[nodiscard]] static void* Alloc(uint32_t size);
    // Gives back the slot that holds p; ignored for null, for a size above
    // 64 and for a slot that is not in use.
    static void Free(void* p, uint32_t size);

    // Slots in use now.
    static uint32_t InUse();
};

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_MESSAGE_POOL_H
