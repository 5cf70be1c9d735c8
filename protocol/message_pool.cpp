#include "protocol/message_pool.h"

namespace hl {

namespace {

struct Slot {
    uint32_t inUse;
    // Aligned for any message object (a vtable pointer and 32-bit fields).
    alignas(8) unsigned char storage[MessagePool::kSlotSize];
};

Slot gSlots[MessagePool::kSlots];
bool gFirstUse = true;

}  // namespace

void* MessagePool::Alloc(uint32_t size) {
    if (gFirstUse) {
        for (Slot& slot : gSlots) slot.inUse = 0;
        gFirstUse = false;
    }
    if (size > kSlotSize) return nullptr;
    for (Slot& slot : gSlots) {
        if (slot.inUse != 0) continue;
        slot.inUse = 1;
        return slot.storage;
    }
    return nullptr;
}

void MessagePool::Free(void* p, uint32_t size) {
    if (size > kSlotSize || p == nullptr) return;
    for (Slot& slot : gSlots) {
        if (p == slot.storage && slot.inUse == 1) {
            slot.inUse = 0;
            return;
        }
    }
}

uint32_t MessagePool::InUse() {
    if (gFirstUse) return 0;
    uint32_t n = 0;
    for (const Slot& slot : gSlots) n += slot.inUse != 0 ? 1 : 0;
    return n;
}

}  // namespace hl
