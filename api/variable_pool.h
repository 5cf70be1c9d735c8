// The variable data pool behind hcSetVariableData2: the bytes of the
// version-2 request fields, numbered 0 to 85, live in gVarPool.
#ifndef HOSTLINK_API_VARIABLE_POOL_H
#define HOSTLINK_API_VARIABLE_POOL_H

#include <stdint.h>

namespace hl {

constexpr int32_t kVarFieldCount = 86;           // field numbers 0 to 85
constexpr uint32_t kVarFieldMaxLength = 0xFFFF;  // what a VarField length can hold

// The 8-byte VarField slot of field n inside its request record, or null.
uint8_t* SlotOf(int32_t n);

// Moves the stored texts to the start of the pool, in address order, and
// frees the bytes of replaced and emptied fields. Only slots whose bytes lie
// wholly inside the used part of the pool move; every other slot is left as
// it is. Slots sharing bytes keep sharing them.
void Compact();

}  // namespace hl

#endif  // HOSTLINK_API_VARIABLE_POOL_H
