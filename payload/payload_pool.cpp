#include "payload/payload_pool.h"

#include <new>

#include "diag/trace_log.h"
#include "payload/payload_classes.h"
#include "payload/request_kind.h"

namespace hl {

namespace {

struct PoolSlot {
    uint32_t inUse;  // 1 in use, 0 free
    alignas(Payload) uint8_t storage[PayloadPool::kSlotSize];
};

PoolSlot gPayloadSlots[PayloadPool::kSlots];
bool gPayloadPoolReady = false;

template <typename T>
Payload* Build() {
    static_assert(sizeof(T) <= PayloadPool::kSlotSize, "payload class fits a pool slot");
    static_assert(alignof(T) <= alignof(Payload), "pool slots are aligned for payloads");
    void* storage = PayloadPool::Allocate(sizeof(T));
    if (storage == nullptr) return nullptr;
    return ::new (storage) T();
}

}  // namespace

void* PayloadPool::Allocate(uint32_t size) {
    if (!gPayloadPoolReady) {
        for (PoolSlot& slot : gPayloadSlots) slot.inUse = 0;
        gPayloadPoolReady = true;
    }
    if (size > kSlotSize) return nullptr;
    for (PoolSlot& slot : gPayloadSlots) {
        if (slot.inUse == 0) {
            slot.inUse = 1;
            return slot.storage;
        }
    }
    TraceLog("Message Create Error\r\n");
    return nullptr;
}

void PayloadPool::Free(void* storage) {
    if (storage == nullptr) return;
    for (PoolSlot& slot : gPayloadSlots) {
        if (slot.storage == storage && slot.inUse == 1) {
            slot.inUse = 0;
            return;
        }
    }
}

uint32_t PayloadPool::InUse() {
    uint32_t n = 0;
    for (const PoolSlot& slot : gPayloadSlots) n += slot.inUse == 1 ? 1 : 0;
    return n;
}

Payload* CreatePayload(uint32_t messageType, uint32_t kind) {
    const uint32_t type = messageType & 0xFFFF;
    if (type == kMessageTypeRequest) {
        switch (kind) {
            case kKindDb: return Build<DbRequestPayload>();
            case kKindFileAccess: return Build<FileAccessRequestPayload>();
            case kKindFileTransfer: return Build<FileTransferRequestPayload>();
            case kKindUser: return Build<UserRequestPayload>();
            default: return nullptr;
        }
    }
    if (type == kMessageTypeResponse) {
        switch (kind) {
            case kKindDb: return Build<DbResponsePayload>();
            case kKindFileAccess: return Build<FileAccessResponsePayload>();
            case kKindFileTransfer: return Build<FileTransferResponsePayload>();
            case kKindUser: return Build<UserResponsePayload>();
            default: return nullptr;
        }
    }
    return nullptr;
}

void DestroyPayload(Payload* payload) {
    if (payload == nullptr) return;
    delete payload;
}

}  // namespace hl
