/*
 * Checks the life of a message: it is built from a type number, numbered, parsed from bytes,
 * cloned through its wire form and handed back to a fixed pool. The pool and the sequence counter
 * are shared by all these tests. The fixture therefore zeroes the counter before each test and
 * compares the slots in use afterwards, so a test must delete every message it creates or its
 * teardown fails. A zero counter means the next number is seeded from the fake clock and tick
 * count, and the tests use this by setting those values first.
 */
#include <gtest/gtest.h>
#include "case_names.h"

#include <cstring>
#include <string>
#include <vector>

#include "message_test_support.h"
#include "protocol/control_messages.h"

namespace {

using hl::Message;

// ------------------------------------------------------------ NewMessage

struct ClassCase {
    uint16_t type;
    const char* name;
    // What Length() reports, kept apart from size because the two can differ: a TimeSetting
    // reports 12 but occupies 20 bytes when packed.
    uint32_t length;
    uint32_t size;
};

class NewMessageClassTest : public MessageTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(NewMessageClassTest, BuildsTheClassOfTheType) {
    const ClassCase& c = GetParam();
    // An explicit sequence number, 5 here, is used as given; -1 asks for the next number from the
    // counter.
    Message* m = hl::NewMessage(c.type, 21, 5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Type(), c.type);
    EXPECT_STREQ(m->Name(), c.name);
    EXPECT_EQ(m->Code(), 21);
    EXPECT_EQ(m->Sequence(), 5u);
    EXPECT_EQ(m->Length(), c.length);
    EXPECT_EQ(m->Size(), c.size);
    // -1 marks a message whose streaming has not begun.
    EXPECT_EQ(m->StreamPos(), -1);
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 1);
    hl::DeleteMessage(m);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, NewMessageClassTest,
    ::testing::Values(ClassCase{3, "Result", 28, 28}, ClassCase{4, "Cancel", 12, 12},
                      ClassCase{5, "Query", 12, 12}, ClassCase{6, "Answer", 16, 16},
                      ClassCase{7, "Timeout", 12, 12}, ClassCase{8, "Retransmit", 12, 12},
                      ClassCase{9, "TimeSetting", 12, 20}),
    CaseByIndex());

TEST_F(MessageTest, NewMessageRefusesNumbersThatAreNoCreatableType) {
    for (uint16_t type : {0, 10, 32766, 32767, 32768, 65535}) {
        EXPECT_EQ(hl::NewMessage(type, 0, -1), nullptr) << "type " << type;
    }
    // The counter is still zero here, so taking a number would have to seed it and read the tick
    // count. No such call proves that the type is rejected first.
    EXPECT_EQ(fake::Count("qxGetTickCount"), 0) << "a refused type takes no sequence number";
}

TEST_F(MessageTest, NewReplyCopiesCodeAndSequence) {
    Message* request = hl::NewMessage(5, 31, 123456);
    ASSERT_NE(request, nullptr);
    Message* reply = hl::NewReply(3, *request);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Type(), 3);
    EXPECT_EQ(reply->Code(), 31);
    EXPECT_EQ(reply->Sequence(), 123456u);
    hl::DeleteMessage(reply);
    hl::DeleteMessage(request);
}

// ------------------------------------------------------------------ pool

TEST_F(MessageTest, PoolHoldsSixAndReusesTheLowestFreeSlot) {
    // The slot counts below hold only from an empty pool, so the test stops here if something is
    // still allocated.
    ASSERT_EQ(poolBefore, 0u);
    std::vector<Message*> alive;
    for (int i = 0; i < 6; ++i) {
        alive.push_back(hl::NewMessage(4, 0, i));
        ASSERT_NE(alive.back(), nullptr);
    }
    EXPECT_EQ(hl::NewMessage(4, 0, 6), nullptr);
    // A different class fails too, because all classes draw on the same six slots.
    EXPECT_EQ(hl::NewMessage(3, 0, 6), nullptr);

    Message* second = alive[1];
    Message* fourth = alive[3];
    // Freed in the order fourth, second, so handing slots out in the order they were freed would
    // give the fourth first. The lower slot must come back first instead.
    hl::DeleteMessage(fourth);
    hl::DeleteMessage(second);
    Message* again = hl::NewMessage(9, 0, 7);
    EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(second));
    Message* next = hl::NewMessage(6, 0, 8);
    EXPECT_EQ(static_cast<void*>(next), static_cast<void*>(fourth));
    // The new messages take the places of the deleted ones, so the loop below deletes six live
    // messages once each.
    alive[1] = again;
    alive[3] = next;
    for (Message* m : alive) hl::DeleteMessage(m);
}

TEST_F(MessageTest, PoolIgnoresFreesThatNameNoSlotInUse) {
    // A slot holds 64 bytes: 65 is refused even with slots free, while 64 just fits.
    EXPECT_EQ(hl::MessagePool::Alloc(65), nullptr);
    void* p = hl::MessagePool::Alloc(64);
    ASSERT_NE(p, nullptr);
    hl::MessagePool::Free(p, 65);  // too large to be a slot: ignored
    hl::MessagePool::Free(nullptr, 8);
    char outside[64];
    hl::MessagePool::Free(outside, 8);
    // One check covers the three frees above: had any of them released the slot, the count would
    // be back at poolBefore.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + 1);
    hl::MessagePool::Free(p, 64);
    hl::MessagePool::Free(p, 64);  // twice: the second is ignored
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);
    hl::DeleteMessage(nullptr);
}

// ------------------------------------------------------ sequence numbers

struct SeedCase {
    QxDate date;
    QxTime time;
    uint32_t tick;
    uint32_t seed;
};

class SeedTest : public MessageTest, public ::testing::WithParamInterface<SeedCase> {};

// The seed is year + month + day + hour + minute + second, times the tick count, cut to 16 bits.
// For example, 2019+9+28+10+56+49 = 2171, and 2171 * 7 = 15197.
TEST_P(SeedTest, FirstNumberIsTheClockSumTimesTheTickCountMasked) {
    const SeedCase& c = GetParam();
    fake::GetState().date = c.date;
    fake::GetState().time = c.time;
    fake::GetState().tickCount = c.tick;
    EXPECT_EQ(hl::NextSequence(), c.seed);
}

// 2026/12/23 12:00:00 sums to 2073.
INSTANTIATE_TEST_SUITE_P(
    Seeds, SeedTest,
    ::testing::Values(SeedCase{{2026, 12, 23}, {12, 0, 0}, 1000, 2073000u & 0xFFFF},  // 41384
                      SeedCase{{2026, 12, 23}, {12, 0, 0}, 1, 2073},
                      SeedCase{{2019, 9, 28}, {10, 56, 49}, 7, (2171u * 7) & 0xFFFF},  // 15197
                      // The product wraps in 32 bits: 2073 * (2^32 - 1) = -2073.
                      SeedCase{{2026, 12, 23}, {12, 0, 0}, 0xFFFFFFFFu, 0xF7E7}),
    CaseByIndex());

TEST_F(MessageTest, SequenceCountsUpFromTheSeed) {
    fake::GetState().tickCount = 1;  // seed 2073
    Message* a = hl::NewMessage(5, 1, -1);
    Message* b = hl::NewMessage(5, 1, -1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Sequence(), 2073u);
    EXPECT_EQ(b->Sequence(), 2074u);
    Message* fixed = hl::NewMessage(5, 1, 5);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->Sequence(), 5u);
    EXPECT_EQ(hl::NextSequence(), 2075u) << "an explicit number leaves the counter alone";
    // The clock is read once, for the seed; later numbers only add one.
    EXPECT_EQ(fake::Count("qxGetLocalTime"), 1);
    hl::DeleteMessage(a);
    hl::DeleteMessage(b);
    hl::DeleteMessage(fixed);
}

// A seed of zero looks the same as a counter that was never seeded, so the next call reads the
// clock again, hence two reads.
TEST_F(MessageTest, ZeroSeedIsReturnedAndSeedsAgain) {
    fake::GetState().tickCount = 0;
    EXPECT_EQ(hl::NextSequence(), 0u);
    fake::GetState().tickCount = 1;
    EXPECT_EQ(hl::NextSequence(), 2073u);
    EXPECT_EQ(fake::Count("qxGetLocalTime"), 2);
}

// The counter runs up to 2147483648 and then goes to 1, not 0, since zero would trigger a new
// seed. The clock count of 0 confirms this.
TEST_F(MessageTest, SequenceRestartsAtOneAfterTheTopHalf) {
    hl::SetSequenceForTest(2147483646u);
    EXPECT_EQ(hl::NextSequence(), 2147483647u);
    EXPECT_EQ(hl::NextSequence(), 2147483648u);
    EXPECT_EQ(hl::NextSequence(), 1u);
    EXPECT_EQ(hl::NextSequence(), 2u);
    EXPECT_EQ(fake::Count("qxGetLocalTime"), 0);
}

// ---------------------------------------------------------- ParseMessage

TEST_F(MessageTest, ParseTakesCodeAndSequenceFromTheHeader) {
    // Building the message takes 41 from the counter before the header's 77 replaces it, so the
    // next number is 42.
    hl::SetSequenceForTest(40);
    std::vector<uint8_t> h = Header(4, 30, 12, 77);
    Message* m = hl::ParseMessage(h.data(), 12);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->Name(), "Cancel");
    EXPECT_EQ(m->Code(), 30);
    EXPECT_EQ(m->Sequence(), 77u);
    EXPECT_EQ(m->Size(), 12u);
    EXPECT_EQ(m->StreamPos(), -1) << "a header-only message counts no body";
    EXPECT_EQ(hl::NextSequence(), 42u) << "parsing took one number";
    hl::DeleteMessage(m);
}

struct RefusedParse {
    const char* what;
    std::vector<uint8_t> bytes;
};

class ParseRefusedTest : public MessageTest, public ::testing::WithParamInterface<RefusedParse> {};

TEST_P(ParseRefusedTest, YieldsNullAndGivesTheSlotBack) {
    const RefusedParse& c = GetParam();
    // Only the null result is checked here; the fixture's teardown checks that no slot stays
    // taken.
    EXPECT_EQ(hl::ParseMessage(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ParseRefusedTest,
    ::testing::Values(
        RefusedParse{"empty", {}}, RefusedParse{"one byte", {4}},
        RefusedParse{"short header", {4, 0, 0, 0, 12, 0, 0}},
        RefusedParse{"Test type", Header(32767, 0, 12, 1)},
        RefusedParse{"type 0", Header(0, 0, 12, 1)}, RefusedParse{"type 10", Header(10, 0, 12, 1)},
        // An Answer header with more body than an Answer has.
        RefusedParse{"long answer", Concat(Header(6, 0, 20, 1), std::vector<uint8_t>(8))},
        RefusedParse{"split result body", Concat(Header(3, 0, 28, 1), std::vector<uint8_t>(10))}),
    CaseByIndex());

TEST_F(MessageTest, ParseFailsWhenThePoolIsFull) {
    std::vector<Message*> alive;
    for (int i = 0; i < 6; ++i) alive.push_back(hl::NewMessage(4, 0, i));
    // This header parses when a slot is free, so the full pool is the only reason for the null.
    std::vector<uint8_t> h = Header(4, 0, 12, 1);
    EXPECT_EQ(hl::ParseMessage(h.data(), 12), nullptr);
    for (Message* m : alive) hl::DeleteMessage(m);
}

// ---------------------------------------------------------- CloneMessage

TEST_F(MessageTest, CloneIsAnIndependentEqualCopy) {
    auto* result = static_cast<hl::Result*>(hl::NewMessage(3, 11, 99));
    ASSERT_NE(result, nullptr);
    result->SetResultValue(1001);
    result->SetRequestCode(11);
    result->SetError(-2049);
    result->SetDetail(10259);
    Message* copy = hl::CloneMessage(*result);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, result);
    // PackWhole rewinds each message first, which matters because cloning has already streamed the
    // source. Equal bytes also mean equal sequence numbers: the clone takes no new one.
    EXPECT_EQ(PackWhole(*copy), PackWhole(*result));
    result->SetDetail(1);
    EXPECT_EQ(static_cast<hl::Result*>(copy)->Detail(), 10259);
    hl::DeleteMessage(copy);
    hl::DeleteMessage(result);
}

TEST_F(MessageTest, CloneOfATimeSettingCarriesTheBody) {
    auto* ts = static_cast<hl::TimeSetting*>(hl::NewMessage(9, 0, 3));
    ASSERT_NE(ts, nullptr);
    ts->SetDateTime(QxDate{2024, 2, 29}, QxTime{23, 59, 58});
    auto* copy = static_cast<hl::TimeSetting*>(hl::CloneMessage(*ts));
    ASSERT_NE(copy, nullptr);
    QxDate d{};
    QxTime t{};
    copy->GetDateTime(&d, &t);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.day, 29);
    EXPECT_EQ(t.second, 58);
    // Length stays 12 although 8 body bytes were carried over, so a copy that stopped at Length
    // would lose the date and time.
    EXPECT_EQ(copy->Length(), 12u);
    hl::DeleteMessage(copy);
    hl::DeleteMessage(ts);
}

TEST_F(MessageTest, CloneFailsCleanly) {
    // A received Answer that claims 20 bytes cannot be streamed out.
    std::vector<uint8_t> h = Header(6, 0, 20, 1);
    // Passing the header alone is accepted even though it claims 20 bytes and an Answer has 16;
    // the mismatch only shows when the message is packed.
    Message* answer = hl::ParseMessage(h.data(), 12);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(hl::CloneMessage(*answer), nullptr);

    std::vector<Message*> alive;
    while (alive.size() < 5) alive.push_back(hl::NewMessage(4, 0, 0));
    // The answer and these five fill all six slots. They would not fit if the failed clone above
    // had kept one.
    EXPECT_EQ(hl::CloneMessage(*alive[0]), nullptr) << "no slot for the copy";
    for (Message* m : alive) hl::DeleteMessage(m);
    hl::DeleteMessage(answer);
}

// A message of any size that records the pieces it is streamed in.
class PieceRecorder : public Message {
public:
    explicit PieceRecorder(uint32_t size) : Message(hl::kTypeQuery), size_(size) {}
    uint32_t Size() const override { return size_; }
    // The first call finds the position at -1, moves it to 0 and writes the header into the zeroed
    // buffer; later calls just report success with 1.
    int Pack(uint8_t* buf, uint32_t len) override {
        packed.push_back(len);
        std::memset(buf, 0, len);
        return streamPos_ == -1 ? (streamPos_ = 0, PackHeader(buf, len)) : 1;
    }
    int Unpack(const uint8_t* buf, uint32_t len) override {
        unpacked.push_back(len);
        return streamPos_ == -1 ? (streamPos_ = 0, 1) : (buf != nullptr);
    }

    std::vector<uint32_t> packed;
    std::vector<uint32_t> unpacked;

private:
    uint32_t size_;
};

// The recorders live on the stack and only claim their size, so pool slots set no limit here. 3012
// splits into 1024 + 1024 + 964, and an exact 1024 must not be followed by an empty piece.
TEST_F(MessageTest, CopyThroughWireStreamsPiecesOfAtMost1024Bytes) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> pieces;
    };
    for (const Case& c : {Case{3012, {1024, 1024, 964}}, Case{1024, {1024}}, Case{12, {12}},
                          Case{1025, {1024, 1}}}) {
        PieceRecorder source(c.size);
        PieceRecorder copy(c.size);
        EXPECT_EQ(hl::CopyThroughWire(source, copy), 1);
        EXPECT_EQ(source.packed, c.pieces) << "size " << c.size;
        EXPECT_EQ(copy.unpacked, c.pieces) << "size " << c.size;
    }
}

}  // namespace
