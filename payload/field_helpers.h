// Fields of a body or file-info section: a u32 LE length L, then L bytes.
// Every reader is given how many source bytes there are and refuses a field
// that runs past them; writers are given room checked by their caller.
#ifndef HOSTLINK_PAYLOAD_FIELD_HELPERS_H
#define HOSTLINK_PAYLOAD_FIELD_HELPERS_H

#include <stdint.h>

#include "platform/byte_io.h"

namespace hl {

// Writes L and the L bytes of source; returns L + 4.
[[nodiscard]] uint32_t PutField(uint8_t* destination, const uint8_t* source, uint32_t length);

// Reads a field of the `available` source bytes into a fixed slot: the first
// `width` bytes of it, zero-filling the rest of the width. Returns L + 4 (the
// whole field, however much was kept), or 0 when the field runs past the source.
[[nodiscard]] uint32_t GetField(uint8_t* slot, uint32_t width, const uint8_t* source,
                                uint32_t available);

// GetField over a reader: the field at the reader's place into the slot, and
// the reader moved past it; false (the reader failed) when it runs past the end.
[[nodiscard]] bool ReadField(ByteReader& in, uint8_t* slot, uint32_t width);
// L and the L bytes of source, then a zero byte when terminated is set (it
// counts in L); a field that does not fit fails the writer.
void WriteField(ByteWriter& out, const uint8_t* source, uint32_t length, bool terminated);

// The variable-data area of a version-2 decode: each field is stored at the
// next free place as its bytes and a zero byte.
struct VarArea {
    uint8_t* base;
    uint32_t size;
    uint32_t used;
};

// Reads a variable field into the area and points the 8-byte VarField slot at
// it. A field that does not fit with its zero byte is cut so that the zero
// still fits; once the area is full, fields get length 0 and the address of
// the area's last byte (the zero ending the field before). Nothing is written
// beyond the area. Returns L + 4, or 0 when the field runs past the source.
[[nodiscard]] uint32_t GetVarField(VarArea* area, const uint8_t* source, uint32_t available,
                                   uint8_t* varField);

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_FIELD_HELPERS_H
