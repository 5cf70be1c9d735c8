// A fixed number of equal slots in static storage, taken and given back
// whole: the one allocator behind the message pool and the payload pool.
#ifndef HOSTLINK_PAYLOAD_FIXED_SLOT_POOL_H
#define HOSTLINK_PAYLOAD_FIXED_SLOT_POOL_H

#include <stddef.h>
#include <stdint.h>

namespace hl {

// Meant for static storage, where it starts zeroed: every slot free.
template <uint32_t Slots, uint32_t SlotSize, size_t Alignment>
class FixedSlotPool {
public:
    static constexpr uint32_t kSlots = Slots;
    static constexpr uint32_t kSlotSize = SlotSize;

    // The free slot with the lowest index, or null when size is above the
    // slot size or every slot is taken.
    [[nodiscard]] void* Take(uint32_t size) {
        if (size > SlotSize) return nullptr;
        for (Slot& slot : slots_) {
            if (slot.inUse != 0) continue;
            slot.inUse = 1;
            return slot.storage;
        }
        return nullptr;
    }
    // Gives back the slot that starts at p; null, any other pointer and a
    // slot not in use are ignored.
    void Give(const void* p) {
        if (p == nullptr) return;
        for (Slot& slot : slots_) {
            if (p != slot.storage || slot.inUse != 1) continue;
            slot.inUse = 0;
            return;
        }
    }
    // Slots in use now.
    uint32_t InUse() const {
        uint32_t n = 0;
        for (const Slot& slot : slots_) n += slot.inUse != 0 ? 1 : 0;
        return n;
    }

private:
    struct Slot {
        uint32_t inUse;  // 1 in use, 0 free
        alignas(Alignment) unsigned char storage[SlotSize];
    };
    Slot slots_[Slots];
};

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_FIXED_SLOT_POOL_H
