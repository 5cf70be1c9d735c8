// The payload object: pool, factory, wire streaming and comparison.
#include <gtest/gtest.h>

#include <cstring>

#include "diag/trace_log.h"
#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "payload/request_kind.h"
#include "platform/fake/fake_platform.h"
#include "tests/unit/payload_test_support.h"

namespace {

using namespace payload_test;

// Exercises the payload object from allocation to comparison. CreatePayload takes a slot from a
// fixed pool and DestroyPayload gives it back. Unpack and Pack move the wire form, an eight-byte
// header with two section lengths followed by body and file info, in pieces of varying size. Both
// work on one stream position, which is -1 while the header is outstanding and then counts content
// bytes, so a payload that was just filled must be rewound before it is packed. The fixture checks
// before and after each test that no slot is in use.
class PayloadModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        hl::TraceResetForTest();
        ASSERT_EQ(hl::PayloadPool::InUse(), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(hl::PayloadPool::InUse(), 0u) << "a test left payloads behind";
        hl::TraceResetForTest();
    }
};

// The table probes both sides of each range: 11 is still a database code and 12 no longer is, 21
// is a file access and 22 is nothing.
TEST(RequestKindTest, CodesMapToKinds) {
    struct Case {
        uint16_t code;
        hl::RequestKind kind;
    } cases[] = {{0, hl::kKindNone},          {1, hl::kKindDb},
                 {11, hl::kKindDb},           {12, hl::kKindNone},
                 {20, hl::kKindFileAccess},   {21, hl::kKindFileAccess},
                 {22, hl::kKindNone},         {30, hl::kKindFileTransfer},
                 {31, hl::kKindFileTransfer}, {40, hl::kKindUser},
                 {41, hl::kKindNone},         {0xFFFF, hl::kKindNone}};
    for (const Case& c : cases) EXPECT_EQ(hl::KindOf(c.code), c.kind) << "code " << c.code;
}

TEST_F(PayloadModelTest, FactoryAcceptsOnlyKnownTypesAndKinds) {
    // The low 16 bits decide the type: 0x10001 counts as 1 and 0xABCD0002 as 2, while 0x10000
    // below counts as 0 and is refused.
    for (uint32_t type : {1u, 2u, 0x10001u, 0xABCD0002u}) {
        for (uint32_t kind = 0; kind < 4; ++kind) {
            // Each payload is released at the end of its round; sixteen held together would not
            // fit in the pool's five slots.
            PayloadPtr p = Make(type, kind);
            EXPECT_NE(p, nullptr) << "type " << type << " kind " << kind;
        }
    }
    struct Bad {
        uint32_t type, kind;
    } bad[] = {{3, 0}, {0, 0}, {1, 4}, {2, 4}, {1, 0xFFFFFFFF}, {0x10000, 1}};
    for (const Bad& b : bad) EXPECT_EQ(Make(b.type, b.kind), nullptr) << b.type << "/" << b.kind;
    EXPECT_EQ(hl::PayloadPool::InUse(), 0u);
}

TEST_F(PayloadModelTest, NewPayloadIsEmpty) {
    PayloadPtr p = Make(1, hl::kKindDb);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Size(), 0u);
    EXPECT_EQ(p->BodyLength(), 0u);
    EXPECT_EQ(p->FileInfoLength(), 0u);
    EXPECT_EQ(p->StreamPos(), -1);
    uint8_t out[8] = {};
    EXPECT_EQ(p->Pack(out, 0), 1);
    // The header is written in one go, so a first piece of 1 to 7 bytes is refused.
    for (uint32_t n = 1; n < 8; ++n) EXPECT_EQ(p->Pack(out, n), 0) << n;
    hl::FileInfo info;
    EXPECT_EQ(p->ReadFileInfo(&info), 0);
}

TEST_F(PayloadModelTest, FullPoolRefusesAndTracesThenReusesFreedSlot) {
    fake::PutFile("__reqlog.l0g", "");
    // Takes all five slots, which leaves none for the next creation.
    PayloadPtr held[5];
    for (auto& p : held) {
        p = Make(2, hl::kKindUser);
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(hl::PayloadPool::InUse(), 5u);
    EXPECT_EQ(hl::CreatePayload(1, hl::kKindDb), nullptr);
    EXPECT_NE(fake::FileText("__reqlog.l0g").find("Message Create Error\r\n"), std::string::npos);

    // Kept for comparing addresses only; the payload it names is destroyed on the next line.
    hl::Payload* freed = held[2].get();
    held[2].reset();
    EXPECT_EQ(hl::PayloadPool::InUse(), 4u);
    // One slot is free at this point, so the new payload must land in it even though its type and
    // kind differ.
    held[2] = Make(1, hl::kKindDb);
    EXPECT_EQ(held[2].get(), freed);  // the same slot comes back
}

TEST_F(PayloadModelTest, PoolFreeIgnoresForeignAndRepeatedPointers) {
    hl::DestroyPayload(nullptr);
    uint8_t foreign[16];
    // An address outside the pool must not change the count of slots in use.
    hl::PayloadPool::Free(foreign);
    hl::Payload* p = hl::CreatePayload(1, hl::kKindUser);
    ASSERT_NE(p, nullptr);
    hl::DestroyPayload(p);
    hl::PayloadPool::Free(p);  // already free: nothing happens
    EXPECT_EQ(hl::PayloadPool::InUse(), 0u);
    // A request larger than a slot is refused although the pool is empty, and takes nothing.
    EXPECT_EQ(hl::PayloadPool::Allocate(hl::PayloadPool::kSlotSize + 1), nullptr);
    EXPECT_EQ(hl::PayloadPool::InUse(), 0u);
}

// A piece sequence fed to Unpack, and whether each piece is taken.
struct UnpackCase {
    const char* name;
    uint32_t bodyLength;
    uint32_t fileInfoLength;
    uint32_t firstPieceExtra;  // bytes after the 8-byte header in the first piece
    bool accepted;
};

TEST_F(PayloadModelTest, UnpackChecksSectionLengthsWithoutWrapping) {
    // The two lengths may add up to 33792 at most. The wrapping cases would pass a plain 32-bit
    // sum: 0xFFFFFFF0 + 0x20 gives 0x10, and twice 0x80000000 gives 0.
    const UnpackCase cases[] = {
        {"both empty", 0, 0, 0, true},
        {"largest body", 33792, 0, 0, true},
        {"largest file info", 0, 33792, 0, true},
        {"sum at the limit", 33000, 792, 0, true},
        {"body one past", 33793, 0, 0, false},
        {"sum one past", 33000, 793, 0, false},
        {"body wraps the sum", 0xFFFFFFF0u, 0x20, 0, false},
        {"file info wraps the sum", 0x20, 0xFFFFFFF0u, 0, false},
        {"both huge", 0x80000000u, 0x80000000u, 0, false},
        {"first piece past the sections", 4, 2, 7, false},
        {"first piece exactly the sections", 4, 2, 6, true},
    };
    for (const UnpackCase& c : cases) {
        PayloadPtr p = Make(2, hl::kKindDb);
        ASSERT_NE(p, nullptr);
        Bytes wire;
        PutU32(wire, c.bodyLength);
        PutU32(wire, c.fileInfoLength);
        // Just the first piece is built. The announced sections need not be there yet, but the
        // piece may not carry more than they announce: 4 + 2 allows 6 bytes, not 7.
        wire.resize(wire.size() + c.firstPieceExtra, 0x5A);
        // The payload under test is already counted here, so an unchanged number means Unpack kept
        // no slot of its own.
        const uint32_t before = hl::PayloadPool::InUse();
        EXPECT_EQ(p->Unpack(wire.data(), static_cast<uint32_t>(wire.size())), c.accepted ? 1 : 0)
            << c.name;
        EXPECT_EQ(hl::PayloadPool::InUse(), before) << c.name;
        if (!c.accepted) {
            // A refused header leaves the payload as it was.
            EXPECT_EQ(p->StreamPos(), -1) << c.name;
            EXPECT_EQ(p->BodyLength(), 0u) << c.name;
            EXPECT_EQ(p->FileInfoLength(), 0u) << c.name;
        }
    }
}

TEST_F(PayloadModelTest, UnpackRefusesShortHeadersAndPiecesPastTheEnd) {
    PayloadPtr p = Make(2, hl::kKindDb);
    ASSERT_NE(p, nullptr);
    const Bytes wire = Wire(Bytes(10, 0x11), Bytes(3, 0x22));
    EXPECT_EQ(p->Unpack(wire.data(), 0), 1);  // an empty first piece changes nothing
    EXPECT_EQ(p->StreamPos(), -1);
    // The header cannot be split over pieces; anything shorter than eight bytes is refused.
    for (uint32_t n = 1; n < 8; ++n) EXPECT_EQ(p->Unpack(wire.data(), n), 0) << n;
    ASSERT_EQ(p->Unpack(wire.data(), 8), 1);
    EXPECT_EQ(p->StreamPos(), 0);
    ASSERT_EQ(p->Unpack(wire.data() + 8, 12), 1);
    // The position is at 12 of 13 content bytes. A piece that is too long is refused whole, not
    // taken in part, so the position stays.
    EXPECT_EQ(p->Unpack(wire.data() + 20, 2), 0);  // only one byte is missing
    EXPECT_EQ(p->StreamPos(), 12);
    ASSERT_EQ(p->Unpack(wire.data() + 20, 1), 1);
    EXPECT_EQ(p->Unpack(wire.data(), 1), 0);  // complete: nothing more fits
    // 8 header bytes plus 10 of body and 3 of file info.
    EXPECT_EQ(p->Size(), 21u);

    PayloadPtr empty = Make(2, hl::kKindDb);
    const Bytes zero = Wire({}, {});
    // A header announcing two empty sections completes the payload at once, so not even one more
    // byte is taken.
    ASSERT_EQ(empty->Unpack(zero.data(), 8), 1);
    uint8_t one = 0;
    EXPECT_EQ(empty->Unpack(&one, 1), 0);
    EXPECT_EQ(empty->Size(), 0u);
}

TEST_F(PayloadModelTest, PackStreamsWhatUnpackTookInAnyPieces) {
    Bytes body(300), info(40);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(0xF0 ^ i);
    const Bytes wire = Wire(body, info);

    PayloadPtr in = Make(2, hl::kKindFileAccess);
    size_t at = 0;
    // The pieces add up to the 348 wire bytes. The last one starts at 259 and runs across the end
    // of the body at 308, so a piece may span both sections.
    const uint32_t pieces[] = {8, 1, 0, 50, 200, 89};
    for (uint32_t n : pieces) {
        ASSERT_EQ(in->Unpack(wire.data() + at, n), 1) << at;
        at += n;
    }
    ASSERT_EQ(at, wire.size());
    EXPECT_EQ(in->Size(), wire.size());

    // Unpack left the position at the end, where Pack would have nothing to give.
    in->Rewind();
    Bytes out(wire.size());
    at = 0;
    // The second piece mixes the 8 header bytes with the first 4 of the body, which Unpack's
    // pieces above did not do.
    const uint32_t outPieces[] = {0, 12, 100, 236};
    for (uint32_t n : outPieces) {
        ASSERT_EQ(in->Pack(out.data() + at, n), 1) << at;
        at += n;
    }
    EXPECT_EQ(out, wire);
    EXPECT_EQ(in->Pack(out.data(), 1), 0);  // past the end
}

TEST_F(PayloadModelTest, StepBackFallsBackToTheSectionHeader) {
    PayloadPtr p = Make(2, hl::kKindDb);
    const Bytes wire = Wire(Bytes(20, 0x33), {});
    ASSERT_EQ(p->Unpack(wire.data(), static_cast<uint32_t>(wire.size())), 1);
    p->Rewind();
    uint8_t out[64];
    // Ten bytes are the header and two of the body, hence position 2.
    ASSERT_EQ(p->Pack(out, 10), 1);
    EXPECT_EQ(p->StreamPos(), 2);
    p->StepBack(1);
    EXPECT_EQ(p->StreamPos(), 1);
    // Going back 3 from position 1 passes the start of the content, so the header becomes due
    // again; the position does not go below -1.
    p->StepBack(3);
    EXPECT_EQ(p->StreamPos(), -1);
    // The header goes out again.
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(p->Pack(out, 8), 1);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(wire.begin(), wire.begin() + 8));
    p->StepBack(0xFFFFFFFFu);
    EXPECT_EQ(p->StreamPos(), -1);
}

TEST_F(PayloadModelTest, EqualsComparesBothLengthsAndTheBytes) {
    const Bytes body(12, 0x44);
    // The second section differs from the first in length, the third in its last byte alone.
    const Bytes a = Wire(body, {1, 2, 3});
    const Bytes b = Wire(body, {1, 2, 3, 4});
    Bytes c = a;
    c.back() = 9;
    PayloadPtr pa = Make(1, hl::kKindUser), pb = Make(1, hl::kKindUser),
               pc = Make(1, hl::kKindUser);
    ASSERT_EQ(pa->Unpack(a.data(), static_cast<uint32_t>(a.size())), 1);
    ASSERT_EQ(pb->Unpack(b.data(), static_cast<uint32_t>(b.size())), 1);
    ASSERT_EQ(pc->Unpack(c.data(), static_cast<uint32_t>(c.size())), 1);
    EXPECT_EQ(pa->Equals(*pa), 1);
    EXPECT_EQ(pa->Equals(*pb), 0);
    EXPECT_EQ(pa->Equals(*pc), 0);
    // Dropping the sections removes the only differences, and the size falls to the body plus the
    // header.
    pb->ClearFileInfo();
    pc->ClearFileInfo();
    EXPECT_EQ(pb->Equals(*pc), 1);  // same body, no section on either
    EXPECT_EQ(pb->Size(), 12u + 8u);
}

TEST_F(PayloadModelTest, SetEndpointIsKept) {
    PayloadPtr p = Make(1, hl::kKindFileTransfer);
    p->SetEndpoint(hl::Endpoint{5001, 0x0A010203});
    EXPECT_EQ(p->FilePort(), 5001);
    EXPECT_EQ(p->OwnAddress(), 0x0A010203u);
    EXPECT_EQ(p->Size(), 0u);  // not part of the wire form
}

TEST_F(PayloadModelTest, LoadBodyRefusesGarbage) {
    PayloadPtr p = Make(2, hl::kKindDb);
    const Bytes wire = Wire(Bytes(16, 0x00), {});  // not a valid method byte
    // Unpack checks lengths and not content, so these bytes are accepted here and refused when
    // they are decoded.
    ASSERT_EQ(p->Unpack(wire.data(), static_cast<uint32_t>(wire.size())), 1);
    uint8_t record[5288] = {};
    EXPECT_EQ(p->DecodeV1(record), 0);
    // The one slot in use is the payload itself; the failed decoding holds on to nothing.
    EXPECT_EQ(hl::PayloadPool::InUse(), 1u);
}

}  // namespace
