/*
 * Builds payloads in a fixed set of slots: CreatePayload picks the kind's builder from the kind
 * table, and that builder constructs the object in storage it gets from PayloadPool::Allocate.
 */
#include "payload/payload_pool.h"

#include "diag/trace_log.h"
#include "payload/fixed_slot_pool.h"
#include "payload/request_kind.h"

namespace hl {

namespace {

FixedSlotPool<PayloadPool::kSlots, PayloadPool::kSlotSize, alignof(Payload)> gPayloadSlots;

}  // namespace

void* PayloadPool::Allocate(uint32_t size) {
    if (size > kSlotSize) return nullptr;
    void* storage = gPayloadSlots.Take(size);
    if (storage == nullptr) HL_TRACE("Message Create Error\r\n");
    return storage;
}

void PayloadPool::Free(void* storage) {
    gPayloadSlots.Give(storage);
}

uint32_t PayloadPool::InUse() {
    return gPayloadSlots.InUse();
}

Payload* CreatePayload(uint32_t messageType, uint32_t kind) {
    const KindEntry* entry = EntryOfKind(kind);
    if (entry == nullptr) return nullptr;
    // The upper half takes no part in the choice: 0x00010002 builds a response payload just as 2
    // does.
    const uint32_t type = messageType & 0xFFFF;
    if (type == kMessageTypeRequest) return entry->request.createPayload();
    if (type == kMessageTypeResponse) return entry->response.createPayload();
    return nullptr;
}

void DestroyPayload(Payload* payload) {
    if (payload == nullptr) return;
    delete payload;
}

}  // namespace hl
