// Field helpers: fixed slots and variable fields read from a body.
#include <gtest/gtest.h>

#include <cstring>

#include "payload/field_helpers.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"
#include "tests/unit/payload_test_support.h"

namespace {

using namespace payload_test;

// Exercises the helpers that write and read length-prefixed fields: a four-byte little-endian
// length, then that many bytes. GetField copies one field into a slot of fixed width, while
// GetVarField places the bytes in a shared area and leaves a length and a reference in an
// eight-byte slot. Both return the number of source bytes consumed, or 0 for a field that runs
// past the source. The area's used count carries over from one read to the next, so reads on one
// area depend on their order. Destinations are pre-filled with a marker value so that stray or
// missing writes show.
TEST(PayloadFieldsTest, PutFieldWritesLengthThenBytes) {
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_EQ(hl::PutField(out, data, 3), 7u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{3, 0, 0, 0, 7, 8, 9, 0xAA}));
    EXPECT_EQ(hl::PutField(out, nullptr, 0), 4u);
}

TEST(PayloadFieldsTest, GetFieldKeepsTheWidthAndSkipsTheWholeField) {
    struct Case {
        uint32_t announced;
        uint32_t width;
        // Source bytes consumed: 4 plus the announced length even when the data is cut, so 20
        // bytes into a width of 16 still give 24.
        uint32_t result;
        uint32_t copied;
    } cases[] = {
        {5, 16, 9, 5},     // short: zero-filled to the width
        {20, 16, 24, 16},  // long: cut to the width
        {16, 16, 20, 16}, {0, 16, 4, 0},
        {1, 2, 5, 1},  // a one-byte u16 field: low byte set, high byte zeroed
    };
    for (const Case& c : cases) {
        fake::Reset();
        Bytes field;
        Bytes data(c.announced);
        // The data starts at 0x41 and stays non-zero for these lengths, which keeps copied bytes
        // distinct from the zero fill.
        for (uint32_t i = 0; i < c.announced; ++i) data[i] = static_cast<uint8_t>(0x41 + i);
        PutField(field, data);
        uint8_t slot[40];
        std::memset(slot, 0xCC, sizeof slot);
        EXPECT_EQ(hl::GetField(slot, c.width, field.data(), static_cast<uint32_t>(field.size())),
                  c.result);
        for (uint32_t i = 0; i < c.width; ++i) {
            EXPECT_EQ(slot[i], i < c.copied ? 0x41 + i : 0) << "byte " << i;
        }
        EXPECT_EQ(slot[c.width], 0xCC) << "nothing past the width";
    }
}

TEST(PayloadFieldsTest, GetFieldRefusesFieldsPastTheSource) {
    Bytes field;
    PutField(field, Bytes(10, 1));
    uint8_t slot[16];
    std::memset(slot, 0xCC, sizeof slot);
    const uint32_t whole = static_cast<uint32_t>(field.size());
    EXPECT_EQ(hl::GetField(slot, 16, field.data(), whole - 1), 0u);  // last byte missing
    EXPECT_EQ(hl::GetField(slot, 16, field.data(), 3), 0u);          // not even the length
    Bytes huge;
    PutU32(huge, 0xFFFFFFFDu);  // L + 4 would wrap to 1
    EXPECT_EQ(hl::GetField(slot, 16, huge.data(), 4), 0u);
    EXPECT_EQ(slot[0], 0xCC) << "a refused field writes nothing";
}

// A variable-data area inside a receive buffer, with guard bytes behind it.
class VarAreaTest : public ::testing::Test {
protected:
    static constexpr uint32_t kGuard = 16;
    void SetUp() override { std::memset(hl::gRecvBufferFAccess, 0xCC, hl::kRecvBufferSize); }
    // The area must lie in the library's own storage, because a reference to an array of the
    // test's own would be 0 and At could not resolve it.
    hl::VarArea Area(uint32_t size) { return hl::VarArea{hl::gRecvBufferFAccess + 100, size, 0}; }
    bool GuardIntact(const hl::VarArea& a) {
        for (uint32_t i = 0; i < kGuard; ++i)
            if (a.base[a.size + i] != 0xCC) return false;
        return true;
    }
    static uint32_t Len(const uint8_t* slot) { return hl::LoadU16(slot); }
    // Asks for zero bytes, so the reference resolves even for an empty field.
    static const uint8_t* At(const uint8_t* slot) {
        return hl::ResolveVarRef(hl::LoadU32(slot + 4), 0);
    }
    // The encoded field is gone once this returns, so what a slot refers to later has to be the
    // copy in the area.
    uint32_t Read(hl::VarArea* a, const Bytes& data, uint8_t* slot) {
        Bytes f;
        PutField(f, data);
        return hl::GetVarField(a, f.data(), static_cast<uint32_t>(f.size()), slot);
    }
};

TEST_F(VarAreaTest, FieldsFollowEachOtherWithTheirZeroByte) {
    hl::VarArea area = Area(64);
    uint8_t s1[8], s2[8], s3[8];
    EXPECT_EQ(Read(&area, {1, 2, 3, 4, 5}, s1), 9u);
    EXPECT_EQ(Read(&area, {}, s2), 4u);
    EXPECT_EQ(Read(&area, {9}, s3), 5u);
    EXPECT_EQ(Len(s1), 5u);
    EXPECT_EQ(At(s1), area.base);
    EXPECT_EQ(Bytes(area.base, area.base + 6), (Bytes{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(Len(s2), 0u);
    EXPECT_EQ(At(s2), area.base + 6);
    EXPECT_EQ(area.base[6], 0);
    EXPECT_EQ(At(s3), area.base + 7);
    // Each field takes its data plus one zero byte: 6 + 1 + 2 = 9.
    EXPECT_EQ(area.used, 9u);
}

TEST_F(VarAreaTest, CutFieldKeepsItsZeroAndLaterFieldsPointAtIt) {
    hl::VarArea area = Area(8);
    uint8_t s1[8], s2[8], s3[8];
    // Seven of the 20 bytes fit in front of the zero byte; the result still counts 4 + 20.
    EXPECT_EQ(Read(&area, Bytes(20, 0x77), s1), 24u);  // skips the whole field
    EXPECT_EQ(Len(s1), 7u);
    EXPECT_EQ(area.base[7], 0);
    EXPECT_EQ(area.used, area.size);  // no room left after a cut
    EXPECT_EQ(Read(&area, {1, 2, 3}, s2), 7u);
    EXPECT_EQ(Read(&area, {}, s3), 4u);
    for (const uint8_t* s : {s2, s3}) {
        EXPECT_EQ(Len(s), 0u);
        ASSERT_NE(At(s), nullptr);
        EXPECT_EQ(At(s), area.base + 7);
        EXPECT_EQ(*At(s), 0);
    }
    EXPECT_TRUE(GuardIntact(area));
}

TEST_F(VarAreaTest, ExactFitThenFullArea) {
    hl::VarArea area = Area(6);
    uint8_t s1[8], s2[8];
    Read(&area, {1, 2, 3, 4, 5}, s1);
    EXPECT_EQ(Len(s1), 5u);
    EXPECT_EQ(area.used, 6u);
    // The area is full, so the slot gets length 0 and refers to the existing zero byte at offset
    // 5.
    Read(&area, {6, 6}, s2);
    EXPECT_EQ(Len(s2), 0u);
    EXPECT_EQ(At(s2), area.base + 5);
    EXPECT_EQ(*At(s2), 0);
    EXPECT_TRUE(GuardIntact(area));
}

TEST_F(VarAreaTest, AreaOfOneOrNoBytes) {
    hl::VarArea one = Area(1);
    uint8_t s[8];
    Read(&one, {1, 2}, s);
    EXPECT_EQ(Len(s), 0u);
    EXPECT_EQ(At(s), one.base);
    EXPECT_EQ(one.base[0], 0);
    EXPECT_TRUE(GuardIntact(one));

    // The one-byte case zeroed the first byte of the area, which is the first guard byte of an
    // area of size 0, so the marker has to be restored.
    std::memset(hl::gRecvBufferFAccess, 0xCC, hl::kRecvBufferSize);
    hl::VarArea none = Area(0);
    std::memset(s, 0xAB, sizeof s);
    Read(&none, {1}, s);
    EXPECT_EQ(Len(s), 0u);
    EXPECT_EQ(hl::LoadU32(s + 4), 0u);  // no byte to point at
    EXPECT_TRUE(GuardIntact(none));
}

TEST_F(VarAreaTest, RefusesFieldsPastTheSource) {
    hl::VarArea area = Area(64);
    Bytes f;
    PutField(f, Bytes(10, 1));
    uint8_t slot[8];
    std::memset(slot, 0xAB, sizeof slot);
    // The field takes 14 bytes and 13 are offered; neither the area nor the slot may change.
    EXPECT_EQ(hl::GetVarField(&area, f.data(), static_cast<uint32_t>(f.size()) - 1, slot), 0u);
    EXPECT_EQ(area.used, 0u);
    EXPECT_EQ(slot[0], 0xAB);
}

}  // namespace
