#include "payload/field_helpers.h"

#include "payload/payload.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/qx.h"

namespace hl {

uint32_t PutField(uint8_t* destination, const uint8_t* source, uint32_t length) {
    StoreU32(destination, length);
    if (length != 0) qxMemCopy(destination + kFieldHeaderSize, source, length);
    return length + kFieldHeaderSize;
}

namespace {

// The announced length L of the field at source, when the whole field lies
// within the available bytes.
bool FieldLength(const uint8_t* source, uint32_t available, uint32_t* length) {
    if (available < kFieldHeaderSize) return false;
    const uint32_t l = LoadU32(source);
    if (l > available - kFieldHeaderSize) return false;
    *length = l;
    return true;
}

}  // namespace

uint32_t GetField(uint8_t* slot, uint32_t width, const uint8_t* source, uint32_t available) {
    ByteReader in(source, available);
    return ReadField(in, slot, width) ? in.pos() : 0;
}

bool ReadField(ByteReader& in, uint8_t* slot, uint32_t width) {
    const uint32_t length = in.U32();
    const uint8_t* bytes = in.Take(length);
    if (!in.ok()) return false;
    const uint32_t kept = length < width ? length : width;
    if (kept != 0) qxMemCopy(slot, bytes, kept);
    if (kept < width) qxMemSet(slot + kept, 0, width - kept);
    return true;
}

void WriteField(ByteWriter& out, const uint8_t* source, uint32_t length, bool terminated) {
    // A length so large that the count wraps still fails at the bytes.
    out.U32(length + (terminated ? 1 : 0));
    out.Bytes(source, length);
    if (terminated) out.U8(0);
}

uint32_t GetVarField(VarArea* area, const uint8_t* source, uint32_t available, uint8_t* varField) {
    uint32_t length = 0;
    if (!FieldLength(source, available, &length)) return 0;
    const uint32_t space = area->size - area->used;
    if (space == 0) {
        // The last byte of a full area is the zero that ends the field before.
        StoreU16(varField, 0);
        StoreU32(varField + 4, area->size == 0 ? 0 : MakeVarRef(area->base + area->size - 1));
        return length + kFieldHeaderSize;
    }
    uint32_t kept = length < space - 1 ? length : space - 1;
    if (kept > 0xFFFF) kept = 0xFFFF;  // the most a VarField length can say
    uint8_t* place = area->base + area->used;
    if (kept != 0) qxMemCopy(place, source + kFieldHeaderSize, kept);
    place[kept] = 0;
    StoreU16(varField, static_cast<uint16_t>(kept));
    StoreU32(varField + 4, MakeVarRef(place));
    area->used += kept + 1;
    return length + kFieldHeaderSize;
}

}  // namespace hl
