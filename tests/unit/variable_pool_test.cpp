// The variable data pool: hcSetVariableData2, compaction and hcInit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/variable_pool.h"
#include "hostlink.h"
#include "payload/body_compression.h"
#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "payload/request_kind.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Slots hold 32-bit references. Where a pointer fits in 32 bits, ForeignRef uses a real address;
// on wider targets it uses a fixed number.
constexpr bool kPointerRefs = sizeof(void*) <= 4;
// A reference naming nothing the library owns, on either target.
uint32_t ForeignRef() {
    // Static, so the address remains valid after the function returns and cannot coincide with a
    // library buffer.
    static uint8_t foreign[8];
    return kPointerRefs ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(foreign)) : 0x7F000001u;
}

// Tests write fields by number through Set and read them back through the slot. A slot is 8 bytes:
// a 16-bit length at offset 0 and a 32-bit reference at offset 4. Records and pool are globals, so
// hcInit runs before and after each test.
class VariablePoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        hcInit();
    }
    void TearDown() override { hcInit(); }

    static Bytes Text(size_t n, uint8_t seed) {
        Bytes b(n);
        // Bytes count up from the seed and wrap after 255, so Text(3, 'a') is "abc". A text moved
        // by a wrong distance or mixed with another one then differs.
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
        return b;
    }
    static HcResult Set(int32_t n, const Bytes& data) {
        return hcSetVariableData2(n, data.data(), static_cast<uint32_t>(data.size()));
    }
    // What field n holds now, through its slot.
    static Bytes Held(int32_t n) {
        const uint8_t* slot = hl::SlotOf(n);
        // The length is read first because resolving a reference needs the size of the range it
        // names. A reference that does not resolve gives an empty result.
        const uint32_t length = hl::LoadU16(slot);
        const uint8_t* data = hl::ResolveVarRef(hl::LoadU32(slot + 4), length);
        if (data == nullptr) return {};
        return Bytes(data, data + length);
    }
    static uint32_t Address(int32_t n) { return hl::LoadU32(hl::SlotOf(n) + 4); }
    static uint32_t Length(int32_t n) { return hl::LoadU16(hl::SlotOf(n)); }
};

TEST_F(VariablePoolTest, FieldNumbersNameTheirSlots) {
    auto at = [](const void* record, size_t offset) {
        return static_cast<const uint8_t*>(record) + offset;
    };
    // Fields 1 to 36 and 37 to 72 sit in two lists of 12-byte entries, with the slot 4 bytes into
    // each entry: field 36 is at 268 + 12 * 35 + 4 = 692. The remaining groups are slots 8 bytes
    // apart, and the table checks the edges of every group.
    struct Case {
        int32_t n;
        const uint8_t* slot;
    } cases[] = {
        {0, at(&gReqDB2, 256)},
        {1, at(&gReqDB2, 268 + 4)},
        {36, at(&gReqDB2, 268 + 12 * 35 + 4)},
        {37, at(&gReqDB2, 704 + 4)},
        {72, at(&gReqDB2, 704 + 12 * 35 + 4)},
        {73, at(&gReqDB2, 1172)},
        {75, at(&gReqDB2, 1188)},
        {76, at(&gReqFAccess2, 268)},
        {77, at(&gReqFAccess2, 276)},
        {79, at(&gReqFAccess2, 292)},
        {80, at(&gReqFTrance2, 292)},
        {82, at(&gReqFTrance2, 308)},
        {83, at(&gReqUSER2, 300)},
        {85, at(&gReqUSER2, 316)},
        {86, nullptr},
        {-1, nullptr},
        {INT32_MIN, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(hl::SlotOf(c.n), c.slot) << c.n;
}

TEST_F(VariablePoolTest, StoresACopyAndPointsTheSlotAtIt) {
    Bytes data = Text(10, 'a');
    ASSERT_EQ(Set(80, data), HC_OK);
    EXPECT_EQ(gReqFTrance2.trailer[0].length, 10);
    // The first text stored after hcInit starts at the beginning of the pool.
    EXPECT_EQ(hcVarFieldData(&gReqFTrance2.trailer[0]), hl::gVarPool);
    data[0] = 'X';  // the caller's buffer may change at once
    EXPECT_EQ(Held(80), Text(10, 'a'));
    EXPECT_EQ(hl::gVarPoolUsed, 10);
}

TEST_F(VariablePoolTest, BadNumbersChangeNothing) {
    ASSERT_EQ(Set(0, Text(4, 1)), HC_OK);
    // 86 is the first number past the last field, 85.
    for (int32_t n : {86, -1, 1000}) EXPECT_EQ(Set(n, Text(4, 2)), HC_E_ARG1) << n;
    EXPECT_EQ(hl::gVarPoolUsed, 4);
    EXPECT_EQ(Held(0), Text(4, 1));
}

TEST_F(VariablePoolTest, NullDataEmptiesAndEmptyDataPointsIntoThePool) {
    ASSERT_EQ(Set(5, Text(8, 1)), HC_OK);
    // A null source empties the field whatever length comes with it, here 8.
    EXPECT_EQ(hcSetVariableData2(5, nullptr, 8), HC_OK);
    EXPECT_EQ(Length(5), 0u);
    EXPECT_EQ(Address(5), 0u);
    EXPECT_EQ(hl::gVarPoolUsed, 8);  // the old bytes are dead space until a compaction

    // Supplies a pointer that is not null. With length 0 the slot then refers to the current fill,
    // offset 8, and takes no space, whereas a null source leaves reference 0.
    const uint8_t none = 0;
    EXPECT_EQ(hcSetVariableData2(6, &none, 0), HC_OK);
    EXPECT_EQ(Length(6), 0u);
    const hl::VarLocation at = hl::LocateVarRef(Address(6));
    EXPECT_EQ(at.region, hl::kRegionVarPool);
    EXPECT_EQ(at.offset, 8u);
    EXPECT_EQ(hl::gVarPoolUsed, 8);
}

TEST_F(VariablePoolTest, ReplacingLeavesDeadSpaceThatCompactionReclaims) {
    ASSERT_EQ(Set(5, Text(10, 1)), HC_OK);
    ASSERT_EQ(Set(5, Text(20, 2)), HC_OK);
    // The new text goes behind the old one, 10 + 20, and the first 10 bytes become dead.
    EXPECT_EQ(hl::gVarPoolUsed, 30);
    hl::Compact();
    EXPECT_EQ(hl::gVarPoolUsed, 20);
    EXPECT_EQ(Held(5), Text(20, 2));
    EXPECT_EQ(hl::LocateVarRef(Address(5)).offset, 0u);
}

TEST_F(VariablePoolTest, FullPoolCompactsAndTheOthersKeepTheirTexts) {
    // 98000 bytes in use, 10000 of them dead.
    ASSERT_EQ(Set(1, Text(10000, 3)), HC_OK);
    for (int32_t n = 2; n <= 5; ++n) ASSERT_EQ(Set(n, Text(20000, static_cast<uint8_t>(n))), HC_OK);
    ASSERT_EQ(Set(6, Text(8000, 9)), HC_OK);
    ASSERT_EQ(hcSetVariableData2(1, nullptr, 0), HC_OK);
    ASSERT_EQ(hl::gVarPoolUsed, 98000);
    const uint32_t before = Address(3);

    // Another 500 bytes do not fit behind 98000, so the pool is compacted first: the 10000 dead
    // bytes go and the new text lands at 88000. Field 3 moves from offset 30000 to 20000, which is
    // why its reference must change.
    ASSERT_EQ(Set(7, Text(500, 7)), HC_OK);
    EXPECT_EQ(hl::gVarPoolUsed, 88000 + 500);
    for (int32_t n = 2; n <= 5; ++n) EXPECT_EQ(Held(n), Text(20000, static_cast<uint8_t>(n))) << n;
    EXPECT_EQ(Held(6), Text(8000, 9));
    EXPECT_EQ(Held(7), Text(500, 7));
    EXPECT_NE(Address(3), before);
    EXPECT_EQ(hl::LocateVarRef(Address(2)).offset, 0u);  // former order, from the start
}

TEST_F(VariablePoolTest, NoRoomEvenAfterCompaction) {
    for (int32_t n = 0; n < 4; ++n) ASSERT_EQ(Set(n, Text(24000, 1)), HC_OK);
    ASSERT_EQ(Set(9, Text(100, 2)), HC_OK);
    // Field 9 is emptied before the room is tested, so compaction drops its 100 bytes as well.
    // Even then 96000 + 2400 = 98400 is too much, and the field stays empty.
    EXPECT_EQ(Set(9, Text(2400, 3)), HC_E_POOL_FULL);
    EXPECT_EQ(Length(9), 0u);  // its earlier text is gone
    EXPECT_EQ(Address(9), 0u);
    EXPECT_EQ(hl::gVarPoolUsed, 96000);  // compacted
    EXPECT_EQ(Held(3), Text(24000, 1));
    // A null source still has to pass the room test with its length.
    EXPECT_EQ(hcSetVariableData2(10, nullptr, 3000), HC_E_POOL_FULL);
    // 96000 + 2304 = 98304 just passes, while the 3000 above would need 99000. Nothing is stored
    // in either case.
    EXPECT_EQ(hcSetVariableData2(10, nullptr, 2304), HC_OK);
}

TEST_F(VariablePoolTest, LengthsAVarFieldCannotHoldAreRefusedWithoutTouchingThePool) {
    ASSERT_EQ(Set(0, Text(10, 1)), HC_OK);
    ASSERT_EQ(Set(0, Text(10, 2)), HC_OK);  // dead space that a compaction would reclaim
    ASSERT_EQ(Set(1, Text(10, 3)), HC_OK);
    const uint32_t address = Address(1);
    // A slot's length has 16 bits, so 65536 is the first length refused, even though that much
    // room is free. The fill must stay at 30, dead bytes included, which shows that the refusal
    // comes before any compaction.
    for (uint32_t length : {65536u, 98304u, 98305u, 0xFFFFFFFFu}) {
        static uint8_t big[98305];
        EXPECT_EQ(hcSetVariableData2(2, big, length), HC_E_POOL_FULL) << length;
        EXPECT_EQ(Length(2), 0u);
        EXPECT_EQ(Address(2), 0u);
        EXPECT_EQ(hl::gVarPoolUsed, 30) << "no compaction";
        EXPECT_EQ(Address(1), address);
    }
    const Bytes largest = Text(65535, 4);
    ASSERT_EQ(Set(2, largest), HC_OK);
    EXPECT_EQ(Length(2), 65535u);
    EXPECT_EQ(Held(2), largest);
}

TEST_F(VariablePoolTest, CompactionLeavesSlotsOutsideTheUsedPoolAsTheyAre) {
    ASSERT_EQ(Set(0, Text(10, 1)), HC_OK);
    ASSERT_EQ(Set(0, Text(10, 2)), HC_OK);
    ASSERT_EQ(Set(1, Text(10, 3)), HC_OK);
    // Slots written straight into the records.
    const uint32_t inRecv = hl::MakeVarRef(hl::gRecvBufferDB + 7);
    const uint32_t pastFill = hl::MakeVarRef(hl::gVarPool + 1000);
    const uint32_t straddling = hl::MakeVarRef(hl::gVarPool + 25);  // 25..35 passes the fill of 30
    // None of these four ranges lies wholly inside the used 30 bytes: one is in the receive
    // buffer, one starts past the fill, one crosses it and one is foreign. Compaction must leave
    // their lengths and references exactly as written.
    struct Direct {
        int32_t n;
        uint16_t length;
        uint32_t address;
    } direct[] = {{20, 4, inRecv}, {21, 4, pastFill}, {22, 10, straddling}, {23, 3, ForeignRef()}};
    for (const Direct& d : direct) {
        // Writing the slot directly bypasses hcSetVariableData2, so neither the pool nor its fill
        // changes.
        hl::StoreU16(hl::SlotOf(d.n), d.length);
        hl::StoreU32(hl::SlotOf(d.n) + 4, d.address);
    }
    hl::Compact();
    // Only the 10 bytes of field 0's first text are dropped.
    EXPECT_EQ(hl::gVarPoolUsed, 20);
    EXPECT_EQ(Held(0), Text(10, 2));
    EXPECT_EQ(Held(1), Text(10, 3));
    for (const Direct& d : direct) {
        EXPECT_EQ(Length(d.n), d.length) << d.n;
        EXPECT_EQ(Address(d.n), d.address) << d.n;
    }
}

TEST_F(VariablePoolTest, CompactionMovesSharedAndOverlappingBytesOnce) {
    ASSERT_EQ(Set(0, Text(50, 1)), HC_OK);  // dead after the next line
    ASSERT_EQ(hcSetVariableData2(0, nullptr, 0), HC_OK);
    ASSERT_EQ(Set(1, Text(20, 2)), HC_OK);  // pool offsets 50..70
    ASSERT_EQ(Set(2, Text(5, 3)), HC_OK);   // 70..75
    // Field 3 shares field 1's bytes, field 4 overlaps their end and field 2's start.
    std::memcpy(hl::SlotOf(3), hl::SlotOf(1), 8);
    hl::StoreU16(hl::SlotOf(4), 10);
    // Offsets 65 to 75 cover the last 5 bytes of field 1 and the 5 bytes of field 2.
    hl::StoreU32(hl::SlotOf(4) + 4, hl::MakeVarRef(hl::gVarPool + 65));
    // Kept from before the move, as the expected bytes come from two texts: 17 to 21, then 3 to 7.
    const Bytes four = Held(4);

    hl::Compact();
    // The live bytes are the one range 50 to 75. Copying each field separately would need 20 + 5 +
    // 20 + 10 = 55 bytes and would break the sharing.
    EXPECT_EQ(hl::gVarPoolUsed, 25) << "each byte moved once";
    EXPECT_EQ(Held(1), Text(20, 2));
    EXPECT_EQ(Held(2), Text(5, 3));
    EXPECT_EQ(Held(3), Text(20, 2));
    EXPECT_EQ(Address(3), Address(1));
    EXPECT_EQ(Held(4), four);
    // Everything moves down by the 50 dead bytes, so 65 becomes 15.
    EXPECT_EQ(hl::LocateVarRef(Address(4)).offset, 15u);
}

TEST_F(VariablePoolTest, SourceInsideThePool) {
    ASSERT_EQ(Set(0, Text(30, 1)), HC_OK);
    const uint8_t* own = hcVarFieldData(&gReqDB2.varText);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(hcSetVariableData2(1, own + 10, 10), HC_OK);  // fits without moving anything
    EXPECT_EQ(Held(1), Bytes(own + 10, own + 20));
    // The new copy goes to the fill at 40 and the old bytes stay where they are as dead space, so
    // emptying the slot first does not lose the source. The fill is then 70.
    EXPECT_EQ(hcSetVariableData2(0, own, 30), HC_OK);  // a field set from its own bytes
    EXPECT_EQ(Held(0), Text(30, 1));

    // When only a compaction could make room, its source could move under it.
    for (int32_t n = 2; n < 6; ++n) ASSERT_EQ(Set(n, Text(24000, 5)), HC_OK);
    const uint8_t* from = hcVarFieldData(&gReqDB2.listA[1].text);
    ASSERT_EQ(hl::gVarPoolUsed, 96070);
    // 96070 + 2300 = 98370 does not fit. Because the source lies in the pool the call is refused
    // without compacting, although 30 dead bytes are there, so the pointer the caller holds stays
    // good.
    EXPECT_EQ(hcSetVariableData2(40, from, 2300), HC_E_POOL_FULL);
    EXPECT_EQ(hl::gVarPoolUsed, 96070) << "no compaction";
    EXPECT_EQ(Length(40), 0u);
}

TEST_F(VariablePoolTest, InitEmptiesOnlyTheVersion2RequestRecordsAndThePool) {
    ASSERT_EQ(Set(76, Text(10, 1)), HC_OK);
    std::strcpy(gReqDB2.text1, "kept?");
    gReqUSER2.fileFlag = 1;
    std::strcpy(gReqDB.text1, "v1");
    gResDB2.value1 = 77;
    EXPECT_EQ(hcInit(), HC_OK);
    EXPECT_EQ(hl::gVarPoolUsed, 0);
    EXPECT_EQ(gReqFAccess2.data.length, 0);
    EXPECT_EQ(gReqFAccess2.data.address, 0u);
    EXPECT_EQ(gReqDB2.text1[0], 0);
    EXPECT_EQ(gReqUSER2.fileFlag, 0);
    EXPECT_STREQ(gReqDB.text1, "v1");
    EXPECT_EQ(gResDB2.value1, 77);
    // hcInit leaves these two records alone, as just shown, so TearDown would not clear them and
    // later tests would see the values.
    gReqDB.text1[0] = 0;
    gResDB2.value1 = 0;
}

TEST_F(VariablePoolTest, StoredFieldsEncodeBeforeAndAfterCompaction) {
    ASSERT_EQ(Set(0, Text(3, 'a')), HC_OK);
    ASSERT_EQ(Set(73, Text(5, 'x')), HC_OK);
    // Leaves 5 dead bytes between the two live texts, so the later compaction really has something
    // to move: field 73 goes from offset 8 to 3.
    ASSERT_EQ(Set(73, Text(4, 'k')), HC_OK);
    auto body = [] {
        hl::Payload* p = hl::CreatePayload(1, hl::kKindDb);
        // EXPECT and not ASSERT, because ASSERT can only be used where the function returns
        // nothing, and this lambda returns the body.
        EXPECT_EQ(p->EncodeV2(&gReqDB2), 1);
        Bytes out(hl::kBodyBufferSize);
        const int32_t n = hl::ExpandBody(p->Content(), p->BodyLength(), out.data(),
                                         static_cast<uint32_t>(out.size()));
        hl::DestroyPayload(p);
        // A failed expansion gives an empty body, which the size check below then reports.
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    };
    const Bytes before = body();
    // 328 bytes come with the record itself, and the texts of fields 0 and 73 add 3 and 4, for 335
    // in all.
    EXPECT_EQ(before.size(), 328u + 3 + 4);
    EXPECT_EQ(Bytes(before.begin() + 266, before.begin() + 269), Text(3, 'a'));
    hl::Compact();
    // The encoder follows the references, so moving the texts within the pool must not change a
    // single byte of the body.
    EXPECT_EQ(body(), before);
}

}  // namespace
