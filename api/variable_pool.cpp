// hcSetVariableData2 and hcInit: the variable data pool and the slots of the
// version-2 request records.
#include "api/variable_pool.h"

#include "hostlink.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/qx.h"

namespace hl {

namespace {

// Runs of consecutive field numbers whose slots lie evenly spaced in one record.
struct SlotRun {
    int32_t first;
    int32_t last;
    uint8_t* record;
    uint32_t firstSlot;  // offset of the first slot in the record
    uint32_t stride;
};

uint8_t* Bytes(void* record) {
    return static_cast<uint8_t*>(record);
}

const SlotRun kSlotRuns[] = {
    {0, 0, Bytes(&gReqDB2), offsetof(HcReqDB2, varText), 0},
    {1, 36, Bytes(&gReqDB2), offsetof(HcReqDB2, listA) + offsetof(VarListEntry, text),
     sizeof(VarListEntry)},
    {37, 72, Bytes(&gReqDB2), offsetof(HcReqDB2, listB) + offsetof(VarListEntry, text),
     sizeof(VarListEntry)},
    {73, 75, Bytes(&gReqDB2), offsetof(HcReqDB2, trailer), sizeof(VarField)},
    {76, 76, Bytes(&gReqFAccess2), offsetof(HcReqFAccess2, data), 0},
    {77, 79, Bytes(&gReqFAccess2), offsetof(HcReqFAccess2, trailer), sizeof(VarField)},
    {80, 82, Bytes(&gReqFTrance2), offsetof(HcReqFTrance2, trailer), sizeof(VarField)},
    {83, 85, Bytes(&gReqUSER2), offsetof(HcReqUSER2, trailer), sizeof(VarField)},
};

void SetSlot(uint8_t* slot, uint16_t length, uint32_t ref) {
    StoreU16(slot, length);
    StoreU32(slot + 4, ref);
}

// Byte by byte from the lowest address up: safe while the destination lies
// at or below the source.
void MoveDown(uint8_t* destination, const uint8_t* source, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) destination[i] = source[i];
}

// A slot whose bytes lie in the used part of the pool.
struct PoolSlot {
    uint8_t* slot;
    uint32_t offset;
    uint32_t length;
};

}  // namespace

uint8_t* SlotOf(int32_t n) {
    for (const SlotRun& run : kSlotRuns) {
        if (n >= run.first && n <= run.last) {
            return run.record + run.firstSlot + static_cast<uint32_t>(n - run.first) * run.stride;
        }
    }
    return nullptr;
}

void Compact() {
    const uint32_t used = static_cast<uint32_t>(gVarPoolUsed);
    PoolSlot live[kVarFieldCount];
    uint32_t count = 0;
    for (int32_t n = 0; n < kVarFieldCount; ++n) {
        uint8_t* slot = SlotOf(n);
        const uint32_t ref = LoadU32(slot + 4);
        if (ref == 0) continue;
        const VarLocation at = LocateVarRef(ref);
        const uint32_t length = LoadU16(slot);
        // Anything else (another region, foreign storage, past the fill) stays as it is.
        if (at.region != kRegionVarPool || at.offset > used || length > used - at.offset) continue;
        // Insertion by (offset, length): at most 86 slots.
        uint32_t i = count++;
        while (i > 0 && (live[i - 1].offset > at.offset ||
                         (live[i - 1].offset == at.offset && live[i - 1].length > length))) {
            live[i] = live[i - 1];
            --i;
        }
        live[i] = PoolSlot{slot, at.offset, length};
    }

    // Slots are grouped into runs of overlapping bytes; each run moves once,
    // down to the new fill, and its slots keep their place within it.
    uint32_t fill = 0;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t start = live[i].offset;
        uint32_t end = start + live[i].length;
        uint32_t j = i + 1;
        while (j < count && live[j].offset < end) {
            if (live[j].offset + live[j].length > end) end = live[j].offset + live[j].length;
            ++j;
        }
        // A run starting where the one before ended (or empty fields there) shares that place.
        MoveDown(gVarPool + fill, gVarPool + start, end - start);
        for (uint32_t k = i; k < j; ++k) {
            SetSlot(live[k].slot, static_cast<uint16_t>(live[k].length),
                    MakeVarRef(gVarPool + fill + (live[k].offset - start)));
        }
        fill += end - start;
        i = j;
    }
    gVarPoolUsed = static_cast<int32_t>(fill);
}

}  // namespace hl

extern "C" {

HC_API HcResult hcSetVariableData2(int32_t n, const void* data, uint32_t length) {
    uint8_t* slot = hl::SlotOf(n);
    if (slot == nullptr) return HC_E_ARG1;
    hl::SetSlot(slot, 0, 0);
    // A VarField length holds at most 65535; the pool is left untouched.
    if (length > hl::kVarFieldMaxLength) return HC_E_POOL_FULL;

    // Source bytes inside the pool could be moved by a compaction before they
    // are copied; such a source is only taken when it fits without one.
    const hl::VarLocation source = hl::LocateStorage(data);
    const bool fromPool = data != nullptr && source.region == hl::kRegionVarPool;
    const uint32_t room = hl::kVarPoolSize - static_cast<uint32_t>(hl::gVarPoolUsed);
    if (length > room) {
        if (fromPool) return HC_E_POOL_FULL;
        hl::Compact();
        if (length > hl::kVarPoolSize - static_cast<uint32_t>(hl::gVarPoolUsed)) {
            return HC_E_POOL_FULL;
        }
    }
    if (data == nullptr) return HC_OK;
    uint8_t* place = hl::gVarPool + hl::gVarPoolUsed;
    if (fromPool && length > hl::kVarPoolSize - source.offset) return HC_E_POOL_FULL;
    if (length != 0) {
        if (fromPool) {
            // Overlap-safe: the source lies below the fill or is the fill itself.
            const uint8_t* from = static_cast<const uint8_t*>(data);
            if (from >= place) {
                hl::MoveDown(place, from, length);
            } else {
                for (uint32_t i = length; i > 0; --i) place[i - 1] = from[i - 1];
            }
        } else {
            qxMemCopy(place, data, length);
        }
    }
    hl::SetSlot(slot, static_cast<uint16_t>(length), hl::MakeVarRef(place));
    hl::gVarPoolUsed += static_cast<int32_t>(length);
    return HC_OK;
}

HC_API HcResult hcInit(void) {
    hl::gVarPoolUsed = 0;
    qxMemSet(&gReqDB2, 0, sizeof gReqDB2);
    qxMemSet(&gReqFAccess2, 0, sizeof gReqFAccess2);
    qxMemSet(&gReqFTrance2, 0, sizeof gReqFTrance2);
    qxMemSet(&gReqUSER2, 0, sizeof gReqUSER2);
    return HC_OK;
}

}  // extern "C"
