// The library's own variable-data storage, and the 32-bit references that
// VarField slots hold to reach it.
//
// Storage: the variable data pool (filled by hcSetVariableData2) and the four
// receive buffers that version-2 responses are decoded into.
//
// References: on targets with 32-bit pointers a reference is the pointer
// value itself. On wider targets it is region + offset:
//   bits 31..24  region (VarRegion, 1 to 5)
//   bits 23..0   offset into the region + 1
// so 0 is the null reference on every target. Either way, a reference is
// only made for, and only resolved to, a place inside that storage; the end
// of a region (offset == its size) is a valid place for zero bytes.
#ifndef HOSTLINK_PAYLOAD_VARIABLE_STORAGE_H
#define HOSTLINK_PAYLOAD_VARIABLE_STORAGE_H

#include <stdint.h>

#include "payload/body_capacity.h"

namespace hl {

constexpr uint32_t kVarPoolSize = 98304;
// A version-2 response decodes here: at most one body's worth.
constexpr uint32_t kRecvBufferSize = kBodyCapacity;

extern uint8_t gVarPool[kVarPoolSize];
extern int32_t gVarPoolUsed;  // bytes in use from the start of gVarPool
extern uint8_t gRecvBufferDB[kRecvBufferSize];
extern uint8_t gRecvBufferFAccess[kRecvBufferSize];
extern uint8_t gRecvBufferFTrance[kRecvBufferSize];
extern uint8_t gRecvBufferUSER[kRecvBufferSize];

enum VarRegion : uint32_t {
    kRegionNone = 0,
    kRegionVarPool = 1,
    kRegionRecvDB = 2,
    kRegionRecvFAccess = 3,
    kRegionRecvFTrance = 4,
    kRegionRecvUSER = 5,
};

// A place in library storage; region kRegionNone when there is none.
struct VarLocation {
    VarRegion region;
    uint32_t offset;  // 0 to the region's size
};

uint8_t* RegionBase(VarRegion region);  // null for kRegionNone
uint32_t RegionSize(VarRegion region);  // 0 for kRegionNone

// Where p lies in library storage (its end included).
VarLocation LocateStorage(const void* p);
// Where a reference points; kRegionNone for null or anything outside the storage.
VarLocation LocateVarRef(uint32_t ref);

// The reference of a place in library storage; 0 for any other pointer.
[[nodiscard]] uint32_t MakeVarRef(const void* p);
// The bytes a reference names, only when at least `length` of them lie inside
// one region of library storage; null otherwise (and for the null reference).
[[nodiscard]] const uint8_t* ResolveVarRef(uint32_t ref, uint32_t length);

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_VARIABLE_STORAGE_H
