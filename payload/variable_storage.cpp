/*
 * Defines the variable-data pool and receive buffers, and translates between pointers into them
 * and 32-bit references. MakeVarRef finds the region with LocateStorage and encodes it;
 * ResolveVarRef goes back through LocateVarRef and then checks the length. Both directions rely on
 * the region numbers being consecutive, because the search loops over them. Nothing here consults
 * gVarPoolUsed, so a reference into an unused part of the pool still resolves.
 */
#include "payload/variable_storage.h"

#include <stdint.h>

namespace hl {

uint8_t gVarPool[kVarPoolSize];
int32_t gVarPoolUsed = 0;
uint8_t gRecvBufferDB[kRecvBufferSize];
uint8_t gRecvBufferFAccess[kRecvBufferSize];
uint8_t gRecvBufferFTrance[kRecvBufferSize];
uint8_t gRecvBufferUSER[kRecvBufferSize];

namespace {

// References are the pointers themselves where those are 32 bits wide.
constexpr bool kPointerRefs = sizeof(void*) <= sizeof(uint32_t);

constexpr uint32_t kRegionShift = 24;
constexpr uint32_t kOffsetMask = (1u << kRegionShift) - 1;
constexpr uint32_t kLastRegion = kRegionRecvUSER;

// The end of the pool is a valid place, so the largest low field it needs is 98304 + 1 = 98305.
static_assert(kVarPoolSize + 1 <= kOffsetMask, "offsets fit the low 24 bits");

}  // namespace

uint8_t* RegionBase(VarRegion region) {
    switch (region) {
        case kRegionVarPool:
            return gVarPool;
        case kRegionRecvDB:
            return gRecvBufferDB;
        case kRegionRecvFAccess:
            return gRecvBufferFAccess;
        case kRegionRecvFTrance:
            return gRecvBufferFTrance;
        case kRegionRecvUSER:
            return gRecvBufferUSER;
        case kRegionNone:
            break;
    }
    return nullptr;
}

uint32_t RegionSize(VarRegion region) {
    if (region == kRegionVarPool) return kVarPoolSize;
    if (region >= kRegionRecvDB && region <= kLastRegion) return kRecvBufferSize;
    return 0;
}

VarLocation LocateStorage(const void* p) {
    // Integer arithmetic: comparing pointers into different objects is undefined.
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    if (p == nullptr) return {kRegionNone, 0};
    // The end of one region may be the start of the next; a place inside a
    // region wins over the end of another.
    VarLocation end = {kRegionNone, 0};
    for (uint32_t r = kRegionVarPool; r <= kLastRegion; ++r) {
        const VarRegion region = static_cast<VarRegion>(r);
        const uintptr_t base = reinterpret_cast<uintptr_t>(RegionBase(region));
        // The first test keeps the unsigned subtraction from wrapping; the second uses > so that
        // the end itself passes.
        if (at < base || at - base > RegionSize(region)) continue;
        const uint32_t offset = static_cast<uint32_t>(at - base);
        if (offset < RegionSize(region)) return {region, offset};
        end = {region, offset};
    }
    return end;
}

VarLocation LocateVarRef(uint32_t ref) {
    if (ref == 0) return {kRegionNone, 0};
    if (kPointerRefs) {
        return LocateStorage(reinterpret_cast<const void*>(static_cast<uintptr_t>(ref)));
    }
    const uint32_t region = ref >> kRegionShift;
    const uint32_t low = ref & kOffsetMask;
    if (region < kRegionVarPool || region > kLastRegion || low == 0) return {kRegionNone, 0};
    const VarRegion r = static_cast<VarRegion>(region);
    if (low - 1 > RegionSize(r)) return {kRegionNone, 0};
    return {r, low - 1};
}

uint32_t MakeVarRef(const void* p) {
    const VarLocation at = LocateStorage(p);
    if (at.region == kRegionNone) return 0;
    if (kPointerRefs) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    // Offset 16 in region 2 becomes (2 << 24) | 17 = 0x02000011.
    return (static_cast<uint32_t>(at.region) << kRegionShift) | (at.offset + 1);
}

const uint8_t* ResolveVarRef(uint32_t ref, uint32_t length) {
    const VarLocation at = LocateVarRef(ref);
    if (at.region == kRegionNone) return nullptr;
    // The subtraction cannot wrap, since a located offset is at most the region's size. Pool
    // offset 98300 leaves 4 bytes: length 4 resolves, 5 gives null.
    if (length > RegionSize(at.region) - at.offset) return nullptr;
    return RegionBase(at.region) + at.offset;
}

}  // namespace hl
