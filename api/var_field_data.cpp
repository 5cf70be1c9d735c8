// hcVarFieldData: the bytes a VarField slot refers to, on every target.
#include "hostlink.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"

extern "C" HC_API const unsigned char* hcVarFieldData(const void* varField) {
    if (varField == nullptr) return nullptr;
    const uint8_t* slot = static_cast<const uint8_t*>(varField);
    const uint32_t length = hl::LoadU16(slot);
    const uint32_t address = hl::LoadU32(slot + 4);
    // An empty field still points at one byte: the zero that a decoder stores
    // behind every field, or the pool byte where its data would start.
    return hl::ResolveVarRef(address, length == 0 ? 1 : length);
}
