// The fixed pool every payload lives in, and the factory over it.
#ifndef HOSTLINK_PAYLOAD_PAYLOAD_POOL_H
#define HOSTLINK_PAYLOAD_PAYLOAD_POOL_H

#include <stdint.h>

#include <new>

#include "payload/payload.h"

namespace hl {

class PayloadPool {
public:
    static constexpr uint32_t kSlots = 5;  // at most five payloads at once
    // No payload class adds fields to Payload, so the base is the largest;
    // BuildPayload checks that for every class it builds.
    static constexpr uint32_t kSlotSize = sizeof(Payload);

    // First free slot's storage, or null: too large (silently) or pool full
    // (with the trace line "Message Create Error").
    [[nodiscard]] static void* Allocate(uint32_t size);
    // Gives a slot back; ignores null and anything that is not an in-use slot.
    static void Free(void* storage);
    // Slots now in use.
    static uint32_t InUse();
};

// Message types whose payloads the factory builds (low 16 bits of the type).
constexpr uint32_t kMessageTypeRequest = 1;
constexpr uint32_t kMessageTypeResponse = 2;

// A new, empty payload of class T in a pool slot; null when the pool is full.
template <typename T>
[[nodiscard]] Payload* BuildPayload() {
    static_assert(sizeof(T) <= PayloadPool::kSlotSize, "payload class fits a pool slot");
    static_assert(alignof(T) <= alignof(Payload), "pool slots are aligned for payloads");
    void* storage = PayloadPool::Allocate(sizeof(T));
    if (storage == nullptr) return nullptr;
    // Default-initialised, not value-initialised: the lengths start at 0, and
    // the 33 KB content area is only ever read within what was written to it,
    // so it is not cleared for every message.
    return ::new (storage) T;
}

// A new, empty payload of the class for messageType and kind (RequestKind), or
// null for any other value or a full pool.
[[nodiscard]] Payload* CreatePayload(uint32_t messageType, uint32_t kind);
// Runs the destructor and frees the slot; ignores null.
void DestroyPayload(Payload* payload);

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_PAYLOAD_POOL_H
