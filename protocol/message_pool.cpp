#include "protocol/message_pool.h"

#include "payload/fixed_slot_pool.h"

namespace hl {

namespace {

// Aligned for any message object (a vtable pointer and 32-bit fields).
FixedSlotPool<MessagePool::kSlots, MessagePool::kSlotSize, 8> gSlots;

}  // namespace

void* MessagePool::Alloc(uint32_t size) {
    return gSlots.Take(size);
}

void MessagePool::Free(void* p, uint32_t size) {
    if (size > kSlotSize) return;
    gSlots.Give(p);
}

uint32_t MessagePool::InUse() {
    return gSlots.InUse();
}

}  // namespace hl
