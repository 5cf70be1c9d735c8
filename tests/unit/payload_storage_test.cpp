// References from VarField slots into the library's own storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "hostlink.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"

namespace {

// The form each target this is built for must use, stated per target rather
// than derived the way the library derives it: 32-bit targets keep the raw
// pointer, 64-bit ones a region and offset.
#if defined(__arm__) || defined(__i386__)
constexpr bool kPointerRefs = true;
#elif defined(__x86_64__) || defined(__aarch64__)
// A 64-bit pointer does not fit into the four address bytes of a slot, so the reference has to be
// built from a region number and an offset.
constexpr bool kPointerRefs = false;
#else
#error "state which reference form this target uses"
#endif
static_assert(sizeof(void*) == (kPointerRefs ? 4 : 8),
              "the stated form belongs to another pointer size");

// An 8-byte VarField slot as the records hold it.
struct Slot {
    uint8_t bytes[8];
    // Length in bytes 0 and 1, reference in bytes 4 to 7, both little-endian; bytes 2 and 3 keep
    // the filler and must not influence the result.
    Slot(uint16_t length, uint32_t address) {
        std::memset(bytes, 0xEE, sizeof bytes);  // the unused bytes hold anything
        hl::StoreU16(bytes, length);
        hl::StoreU32(bytes + 4, address);
    }
};

TEST(VariableStorageTest, EveryRegionRoundTripsIncludingItsEnd) {
    const hl::VarRegion regions[] = {hl::kRegionVarPool, hl::kRegionRecvDB, hl::kRegionRecvFAccess,
                                     hl::kRegionRecvFTrance, hl::kRegionRecvUSER};
    for (hl::VarRegion r : regions) {
        uint8_t* base = hl::RegionBase(r);
        const uint32_t size = hl::RegionSize(r);
        // Offset 0 must be reported as the start of its own region even if another region ends at
        // that address.
        for (uint32_t offset : {0u, 1u, size - 1}) {
            const uint32_t ref = hl::MakeVarRef(base + offset);
            ASSERT_NE(ref, 0u) << r << "+" << offset;
            const hl::VarLocation at = hl::LocateVarRef(ref);
            EXPECT_EQ(at.region, r);
            EXPECT_EQ(at.offset, offset);
            // From a given offset, the rest of the region is the longest length that resolves; one
            // byte more gives null.
            EXPECT_EQ(hl::ResolveVarRef(ref, size - offset), base + offset);
            EXPECT_EQ(hl::ResolveVarRef(ref, size - offset + 1), nullptr) << "runs past the region";
        }
        // The end holds no bytes; it may also be where another region starts.
        const uint32_t end = hl::MakeVarRef(base + size);
        ASSERT_NE(end, 0u);
        // A zero length is fine at the very end. Only the address is checked, because the
        // reference may name the neighbouring region instead.
        EXPECT_EQ(hl::ResolveVarRef(end, 0), base + size);
    }
}

TEST(VariableStorageTest, ReferenceFormOnThisTarget) {
    const uint32_t ref = hl::MakeVarRef(hl::gVarPool + 10);
    if (kPointerRefs) {
        EXPECT_EQ(ref, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hl::gVarPool + 10)));
    } else {
        // The region number sits in the top byte and the offset plus one below it, so offset 10 in
        // the pool is stored as 11. A region's first byte therefore has offset field 1, and 0
        // stays invalid.
        EXPECT_EQ(ref, (1u << 24) | 11u);
        EXPECT_EQ(hl::MakeVarRef(hl::gRecvBufferUSER), (5u << 24) | 1u);
    }
}

TEST(VariableStorageTest, ForeignPointersAndBadReferencesNameNothing) {
    // One array is on the stack and one in static storage; neither belongs to a library region, so
    // both get reference 0.
    uint8_t local[16] = {};
    static uint8_t other[64];
    EXPECT_EQ(hl::MakeVarRef(local), 0u);
    EXPECT_EQ(hl::MakeVarRef(other), 0u);
    EXPECT_EQ(hl::MakeVarRef(nullptr), 0u);
    EXPECT_EQ(hl::ResolveVarRef(0, 0), nullptr);
    if (kPointerRefs) {
        EXPECT_EQ(hl::ResolveVarRef(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(other)), 1),
                  nullptr);
    } else {
        // The end of a region, offset size, is stored as size + 1 and still resolves with length
        // 0, so size + 2 is the first value that is out of range.
        const uint32_t bad[] = {
            0x00000001u,  // region 0
            0x06000001u,  // no region 6
            0xFF000001u,
            0x01000000u,                          // offset field 0
            (1u << 24) | (hl::kVarPoolSize + 2),  // one past the pool's end
            (2u << 24) | (hl::kRecvBufferSize + 2),
        };
        for (uint32_t ref : bad) EXPECT_EQ(hl::ResolveVarRef(ref, 0), nullptr) << std::hex << ref;
    }
}

TEST(VarFieldDataTest, ReadsTheSlotLittleEndianAndChecksTheStorage) {
    hl::gRecvBufferDB[200] = 'x';
    hl::gRecvBufferDB[201] = 0;
    const uint32_t at200 = hl::MakeVarRef(hl::gRecvBufferDB + 200);
    // One byte remains from here: length 0 resolves, length 2 runs past the buffer.
    const uint32_t atLast = hl::MakeVarRef(hl::gRecvBufferDB + hl::kRecvBufferSize - 1);
    uint8_t foreign[8] = {};

    struct Case {
        const char* name;
        uint16_t length;
        uint32_t address;
        const unsigned char* expected;
    } cases[] = {
        {"data", 1, at200, hl::gRecvBufferDB + 200},
        {"empty field at its zero byte", 0, at200 + 1, hl::gRecvBufferDB + 201},
        {"empty field at the last byte", 0, atLast, hl::gRecvBufferDB + hl::kRecvBufferSize - 1},
        {"null address", 0, 0, nullptr},
        {"null address with a length", 5, 0, nullptr},
        {"runs past the buffer", 2, atLast, nullptr},
        {"whole buffer", 33792, hl::MakeVarRef(hl::gRecvBufferDB), hl::gRecvBufferDB},
        {"longer than the buffer", 0xFFFF, hl::MakeVarRef(hl::gRecvBufferDB), nullptr},
        {"foreign", 4,
         kPointerRefs ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(foreign)) : 0x7F000001u,
         nullptr},
    };
    // Expected pointers are the exact storage addresses, so an empty field must give its position
    // and not null; null is left for slots that name nothing usable.
    for (const Case& c : cases) {
        Slot s(c.length, c.address);
        EXPECT_EQ(hcVarFieldData(s.bytes), c.expected) << c.name;
    }
    EXPECT_EQ(hcVarFieldData(nullptr), nullptr);
}

TEST(VarFieldDataTest, WorksOnTheRecordStruct) {
    // Uses the public record type in place of raw bytes, which ties its member layout to the one
    // Slot writes by hand.
    VarField field{};
    field.length = 3;
    field.address = hl::MakeVarRef(hl::gVarPool + 5);
    EXPECT_EQ(hcVarFieldData(&field), hl::gVarPool + 5);
}

}  // namespace
