// Body compression: fixed vectors, every result code, and the fast coder and
// expander checked against a plain bit-at-a-time version on many bodies.
#include "payload/body_compression.h"
#include "tests/support/reference_body_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using hl::test::RefCompress;
using hl::test::RefExpand;
using hl::test::RefExpandResult;

constexpr uint32_t kContentArea = 33792;
constexpr uint32_t kLargestBody = kContentArea - 5;

// ---------------------------------------------------------------------------
// The code under test, on buffers of exactly the given size so that the
// sanitizers see any access past them.

struct CompressResult {
    int32_t result;
    Bytes form;
};

CompressResult Compress(const Bytes& body, uint32_t capacity) {
    Bytes dest(capacity);
    const int32_t r = hl::CompressBody(body.data(), uint32_t(body.size()), dest.data(), capacity);
    if (r > 0) dest.resize(size_t(r));
    return {r, dest};
}

RefExpandResult Expand(const Bytes& form, uint32_t capacity) {
    Bytes source(form);  // exact length, so a read past the end is caught
    Bytes dest(capacity);
    const int32_t r = hl::ExpandBody(source.data(), uint32_t(source.size()), dest.data(), capacity);
    if (r >= 0) dest.resize(size_t(r));
    return {r, r >= 0 ? dest : Bytes{}};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kTenZerosHeader = {0x7F, 0x00, 0x00, 0x00, 0x0A};
const Bytes kTenZerosStream = {0x92, 0x49, 0x24, 0x90};

// ---------------------------------------------------------------------------

TEST(RankTableTest, IsSelfInversePermutationWithTheDocumentedRuns) {
    for (uint32_t x = 0; x < 256; ++x) EXPECT_EQ(hl::RankTable[hl::RankTable[x]], x) << x;
    struct Run {
        uint32_t firstRank, lastRank, firstByte;
    };
    const Run runs[] = {
        {0, 0, 0x00},     {1, 10, 0x30},    {11, 31, 0x41},   {32, 32, 0x20},   {33, 37, 0x56},
        {38, 47, 0x61},   {48, 57, 0x01},   {58, 64, 0x3A},   {65, 85, 0x0B},   {86, 90, 0x21},
        {91, 96, 0x5B},   {97, 106, 0x26},  {107, 127, 0x6B}, {128, 143, 0xF0}, {144, 159, 0xE0},
        {160, 175, 0xD0}, {176, 191, 0xC0}, {192, 207, 0xB0}, {208, 223, 0xA0}, {224, 239, 0x90},
        {240, 255, 0x80},
    };
    for (const Run& run : runs) {
        for (uint32_t r = run.firstRank; r <= run.lastRank; ++r) {
            EXPECT_EQ(hl::RankTable[r], run.firstByte + (r - run.firstRank)) << "rank " << r;
        }
    }
}

struct VectorCase {
    const char* name;
    Bytes body;
    Bytes form;
};

class KnownFormTest : public ::testing::TestWithParam<VectorCase> {};

TEST_P(KnownFormTest, CompressesToAndExpandsFrom) {
    const VectorCase& c = GetParam();
    const CompressResult compressed = Compress(c.body, kContentArea);
    EXPECT_EQ(compressed.result, int32_t(c.form.size()));
    EXPECT_EQ(compressed.form, c.form);
    const RefExpandResult expanded = Expand(c.form, kContentArea);
    EXPECT_EQ(expanded.result, int32_t(c.body.size()));
    EXPECT_EQ(expanded.body, c.body);
}

Bytes Repeat(uint8_t b, size_t count) {
    return Bytes(count, b);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, KnownFormTest,
    ::testing::Values(
        VectorCase{"TenZeros", Repeat(0, 10), Concat(kTenZerosHeader, kTenZerosStream)},
        VectorCase{"Digits",
                   {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'},
                   {0x7F, 0x00, 0x00, 0x00, 0x0A, 0xBB, 0xA2, 0xB3, 0x90, 0x49, 0x40}},
        VectorCase{"LettersAreStored",
                   {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'},
                   {0x3F, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                    0x13, 0x14}},
        VectorCase{"HighBytesAreStored", Repeat(0x80, 10),
                   Concat({0x3F, 0x00, 0x00, 0x00, 0x0A}, Repeat(0xF0, 10))},
        // 28 bits of length, seven per byte, most significant group first.
        VectorCase{"LengthGroups", Repeat(0, 16513),
                   Concat(Concat({0x7F, 0x00, 0x01, 0x01, 0x01},
                                 [] {
                                     Bytes s;
                                     for (int i = 0; i < 16512 / 8; ++i) {
                                         s.insert(s.end(), {0x92, 0x49, 0x24});
                                     }
                                     return s;
                                 }()),
                          {0x80})}),
    [](const ::testing::TestParamInfo<VectorCase>& info) { return std::string(info.param.name); });

// Bodies of ten bytes: `sixes` of them cost 6 bits ('7', rank 8), the rest 3
// bits (zero). Coding is kept exactly while floor(bits / 8) <= n - 4 = 6.
TEST(CompressBodyTest, ChoosesCodedFormExactlyWhenCompletedBytesStayWithinNMinus4) {
    struct Case {
        uint32_t sixes;
        uint8_t method;
        int32_t length;
    };
    const Case cases[] = {
        {5, 0x7F, 5 + 6},   // 45 bits
        {6, 0x7F, 5 + 6},   // 48 bits: floor is exactly n - 4
        {8, 0x7F, 5 + 7},   // 54 bits: the longest coded form, n + 2
        {9, 0x3F, 10 + 5},  // 57 bits: 7 completed bytes
    };
    for (const Case& c : cases) {
        Bytes body(10, 0);
        for (uint32_t i = 0; i < c.sixes; ++i) body[i * 10 / c.sixes] = '7';
        const CompressResult r = Compress(body, 10 + 5);
        EXPECT_EQ(r.result, c.length) << c.sixes;
        ASSERT_GT(r.result, 0);
        EXPECT_EQ(r.form[0], c.method) << c.sixes;
        EXPECT_EQ(Expand(r.form, 10).body, body);
    }
}

TEST(CompressBodyTest, FailuresWriteNothing) {
    struct Case {
        uint32_t n;
        uint32_t capacity;
        int32_t result;
    };
    const Case cases[] = {
        {9, 100, -1},
        {0, 100, -1},
        {9, 0, -1},  // the size is checked before the room
        {10, 14, -2},
        {kLargestBody + 1, kContentArea, -2},
        {0xFFFFFFFDu, 0xFFFFFFFEu, -2},  // n + 5 does not wrap around
    };
    Bytes body(kContentArea + 1, 0xAB);
    for (const Case& c : cases) {
        Bytes dest(64, 0xEE);
        EXPECT_EQ(hl::CompressBody(body.data(), c.n, dest.data(), c.capacity), c.result)
            << c.n << " in " << c.capacity;
        EXPECT_EQ(dest, Bytes(64, 0xEE));
    }
}

TEST(CompressBodyTest, BodyFillingTheCapacityExactlyIsAccepted) {
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {  // coded and stored
        const Bytes body(kLargestBody, fill);
        const CompressResult r = Compress(body, kContentArea);
        ASSERT_GT(r.result, 0);
        EXPECT_EQ(Expand(r.form, kLargestBody).body, body);
    }
    const Bytes small(10, 'x');
    EXPECT_EQ(Compress(small, 15).result, 15);  // stored in exactly n + 5
}

struct ExpandErrorCase {
    const char* name;
    Bytes form;
    uint32_t capacity;
    int32_t result;
};

class ExpandErrorTest : public ::testing::TestWithParam<ExpandErrorCase> {};

TEST_P(ExpandErrorTest, ReturnsCodeAndWritesNothingOnLengthError) {
    const ExpandErrorCase& c = GetParam();
    Bytes source(c.form);
    Bytes dest(c.capacity + 8, 0xEE);
    EXPECT_EQ(hl::ExpandBody(source.data(), uint32_t(source.size()), dest.data(), c.capacity),
              c.result);
    if (c.result == -2) {
        EXPECT_EQ(dest, Bytes(c.capacity + 8, 0xEE));
    }
    EXPECT_EQ(RefExpand(c.form, c.capacity).result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ExpandErrorTest,
    ::testing::Values(
        ExpandErrorCase{"UnknownMethod", Concat({0x00, 0, 0, 0, 0x0A}, kTenZerosStream), 100, -3},
        ExpandErrorCase{"UnknownMethodLengthTooBig", {0x00, 0x7F, 0x7F, 0x7F, 0x7F}, 100, -2},
        // Enough bytes behind it to read as a stored form: refused all the same.
        ExpandErrorCase{"UnknownMethodWithAStoredFormsBytes",
                        Concat({0x3E, 0, 0, 0, 0x0A}, Repeat(0, 10)), 100, -3},
        ExpandErrorCase{"CodedLengthTooBig", Concat({0x7F, 0, 0, 0, 0x0A}, kTenZerosStream), 9, -2},
        ExpandErrorCase{"StoredLengthTooBig", {0x3F, 0, 0, 0x01, 0x00}, 127, -2},
        ExpandErrorCase{"StoredTooShort", Concat({0x3F, 0, 0, 0, 0x0A}, Repeat(0, 9)), 100, -3},
        ExpandErrorCase{"SevenZerosFirst", {0x7F, 0, 0, 0, 0x0A, 0x01, 0xFF, 0xFF, 0xFF}, 100, -3},
        ExpandErrorCase{
            "SevenZerosAfterACode", {0x7F, 0, 0, 0, 0x0A, 0x80, 0x3F, 0xFF, 0xFF, 0xFF}, 100, -3},
        ExpandErrorCase{
            "StreamEndsInsideACode", {0x7F, 0, 0, 0, 0x0A, 0xBB, 0xA2, 0xB3, 0x90, 0x49}, 100, -3},
        ExpandErrorCase{"StreamEndsBetweenCodes", Concat({0x7F, 0, 0, 0, 0x0B}, kTenZerosStream),
                        100, -3},
        ExpandErrorCase{"EmptyStream", {0x7F, 0, 0, 0, 0x0A}, 100, -3},
        ExpandErrorCase{"HeaderCutShort", {0x7F, 0, 0, 0}, 100, -3}),
    [](const ::testing::TestParamInfo<ExpandErrorCase>& info) {
        return std::string(info.param.name);
    });

TEST(ExpandBodyTest, IgnoresHighBitOfLengthBytesAndBytesAfterTheStream) {
    const Bytes form = {0x7F, 0x80, 0x80, 0x80, 0x8A, 0x92, 0x49, 0x24, 0x90, 0xFF, 0x00};
    const RefExpandResult r = Expand(form, 10);
    EXPECT_EQ(r.result, 10);
    EXPECT_EQ(r.body, Repeat(0, 10));
}

// ---------------------------------------------------------------------------
// Many bodies: the fast coder must give the reference bytes, and expanding
// gives the body back.

enum class Kind { Random, Text, MostlyZeros, Fields };

Bytes MakeBody(Kind kind, size_t n, std::mt19937& rng) {
    Bytes body(n);
    std::uniform_int_distribution<int> byte(0, 255);
    switch (kind) {
        case Kind::Random:
            for (auto& b : body) b = uint8_t(byte(rng));
            break;
        case Kind::Text: {
            static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefxyz-:/.";
            std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
            for (auto& b : body) b = uint8_t(alphabet[pick(rng)]);
            break;
        }
        case Kind::MostlyZeros:
            for (auto& b : body) b = byte(rng) < 8 ? uint8_t(byte(rng)) : 0;
            break;
        case Kind::Fields:  // short text at the start of 127-byte zero-padded fields
            for (size_t i = 0; i < n; ++i) {
                const size_t at = i % 131;
                body[i] = at < 4    ? uint8_t(at == 0 ? 127 : 0)
                          : at < 24 ? uint8_t("ITEM-0042 Widget 17 "[at - 4])
                                    : 0;
            }
            break;
    }
    return body;
}

std::vector<size_t> SampleSizes(std::mt19937& rng) {
    std::vector<size_t> sizes;
    for (size_t n = 10; n <= 80; ++n) sizes.push_back(n);
    for (size_t n : {127, 128, 255, 256, 690, 1023, 1024, 4096, 10914, 33786, 33787})
        sizes.push_back(n);
    std::uniform_int_distribution<size_t> any(10, kLargestBody);
    for (int i = 0; i < 20; ++i) sizes.push_back(any(rng));
    return sizes;
}

TEST(BodyCompressionRoundTripTest, MatchesReferenceAndRestoresEveryBody) {
    std::mt19937 rng(20261223);
    for (Kind kind : {Kind::Random, Kind::Text, Kind::MostlyZeros, Kind::Fields}) {
        for (size_t n : SampleSizes(rng)) {
            const Bytes body = MakeBody(kind, n, rng);
            const uint32_t capacity = uint32_t(n + 5);
            const Bytes expected = RefCompress(body, capacity);
            const CompressResult got = Compress(body, capacity);
            ASSERT_EQ(got.result, int32_t(expected.size())) << int(kind) << " n=" << n;
            ASSERT_EQ(got.form, expected) << int(kind) << " n=" << n;
            ASSERT_LE(got.result, int32_t(got.form[0] == 0x7F ? n + 2 : n + 5));

            const RefExpandResult back = Expand(got.form, uint32_t(n));
            ASSERT_EQ(back.result, int32_t(n)) << int(kind) << " n=" << n;
            ASSERT_EQ(back.body, body) << int(kind) << " n=" << n;

            if (got.form[0] == 0x7F) {  // the last byte always holds code bits
                Bytes cut(got.form.begin(), got.form.end() - 1);
                EXPECT_EQ(Expand(cut, uint32_t(n)).result, -3) << int(kind) << " n=" << n;
            }
        }
    }
}

// Damaged streams: the fast expander agrees with the reference on the result
// and on the bytes.
TEST(BodyCompressionRoundTripTest, DamagedStreamsExpandLikeReference) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 400; ++round) {
        const Kind kind = Kind(round % 4);
        std::uniform_int_distribution<size_t> size(10, round % 10 == 0 ? 5000 : 300);
        const size_t n = size(rng);
        Bytes form = Compress(MakeBody(kind, n, rng), uint32_t(n + 5)).form;
        if (form[0] != 0x7F) continue;
        form[5 + size_t(rng()) % (form.size() - 5)] ^= uint8_t(1u << (rng() % 8));
        if (round % 3 == 0) form.resize(5 + size_t(rng()) % (form.size() - 4));
        if (round % 5 == 0) form.push_back(uint8_t(byte(rng)));
        const uint32_t capacity = uint32_t(n);
        const RefExpandResult want = RefExpand(form, capacity);
        const RefExpandResult got = Expand(form, capacity);
        ASSERT_EQ(got.result, want.result) << round;
        ASSERT_EQ(got.body, want.body) << round;
    }
}

// The coder writes long zero runs as whole words: the run may start with any
// number of bits pending (a '4' codes in 4 bits, a '1' in 3) and end anywhere.
TEST(CompressBodyTest, ZeroRunsAfterAnyPendingBitsMatchReference) {
    for (size_t fours = 0; fours < 8; ++fours) {
        for (size_t ones = 0; ones < 4; ++ones) {
            for (size_t run : {8, 20, 21, 22, 23, 31, 32, 43, 53, 64, 85, 86, 107, 200, 671}) {
                for (bool last : {false, true}) {  // last: the run ends the body
                    Bytes body(fours, '4');
                    body.insert(body.end(), ones, '1');
                    body.insert(body.end(), run, 0);
                    if (!last) body.insert(body.end(), {'A', 0, '7'});
                    if (body.size() < hl::kMinBodySize) continue;
                    const uint32_t capacity = uint32_t(body.size() + 5);
                    ASSERT_EQ(Compress(body, capacity).form, RefCompress(body, capacity))
                        << fours << "/" << ones << "/" << run << "/" << last;
                }
            }
        }
    }
    // Bytes of 14 bits, then a run: 79 of them still code, 80 are stored.
    for (size_t high : {79, 80}) {
        Bytes body(high, 0x80);  // 14 bits each
        body.insert(body.end(), 100, 0);
        const CompressResult got = Compress(body, uint32_t(body.size() + 5));
        ASSERT_EQ(got.form, RefCompress(body, uint32_t(body.size() + 5))) << high;
        EXPECT_EQ(got.form[0], high == 79 ? hl::kMethodCoded : hl::kMethodStored) << high;
    }
}

// Long zero runs take a path of their own: they may end at any bit phase, at
// the end of the body or of the room, and be damaged anywhere inside.
TEST(BodyCompressionRoundTripTest, ZeroRunsEndingAnywhereExpandLikeReference) {
    const uint8_t followers[] = {'A', 0x80, '7'};  // 6, 14 and 6 bits after the run
    for (size_t lead = 0; lead < 3; ++lead) {      // shifts the run's bit phase
        for (size_t run = 8; run <= 120; ++run) {
            for (int end = 0; end <= 3; ++end) {  // end 3: the run ends the body
                Bytes body(lead, '1');
                body.insert(body.end(), run, 0);
                if (end < 3) body.insert(body.end(), {followers[end], 0, 0, followers[end]});
                while (body.size() < 10) body.push_back('2');
                const Bytes expected = RefCompress(body, uint32_t(body.size() + 5));
                const CompressResult got = Compress(body, uint32_t(body.size() + 5));
                ASSERT_EQ(got.form, expected) << lead << "/" << run << "/" << end;
                ASSERT_EQ(Expand(got.form, uint32_t(body.size())).body, body)
                    << lead << "/" << run << "/" << end;
                // Room for fewer bytes than the stream holds: the stated length is the room.
                Bytes shorter = got.form;
                if (shorter[0] == hl::kMethodCoded && body.size() > 10) {
                    shorter[4] = uint8_t(shorter[4] - 1);  // sizes here stay below 128
                    const RefExpandResult want = RefExpand(shorter, uint32_t(body.size()));
                    const RefExpandResult back = Expand(shorter, uint32_t(body.size()));
                    ASSERT_EQ(back.result, want.result) << lead << "/" << run << "/" << end;
                    ASSERT_EQ(back.body, want.body) << lead << "/" << run << "/" << end;
                }
            }
        }
    }
    // Every single-bit fault inside a long run.
    Bytes body(300, 0);
    body[0] = 'Q';
    body[299] = 'Z';
    const Bytes form = Compress(body, 305).form;
    ASSERT_EQ(form[0], hl::kMethodCoded);
    for (size_t bit = 5 * 8; bit < form.size() * 8; ++bit) {
        Bytes damaged = form;
        damaged[bit / 8] ^= uint8_t(0x80u >> (bit % 8));
        const RefExpandResult want = RefExpand(damaged, 300);
        const RefExpandResult got = Expand(damaged, 300);
        ASSERT_EQ(got.result, want.result) << bit;
        ASSERT_EQ(got.body, want.body) << bit;
    }
}

Bytes Coded(const Bytes& body) {
    const CompressResult r = Compress(body, uint32_t(body.size() + 5));
    EXPECT_EQ(r.form[0], hl::kMethodCoded);
    return r.form;
}

// Within the last eight stream bytes the buffer was once filled to all 64
// bits; five steps then took all of them and the shift by 64 kept them.
TEST(ExpandBodyTest, RoundTakingEveryBitOfAFullBufferNearTheEnd) {
    Bytes body(24, 0);
    body.push_back(0x80);
    body.insert(body.end(), 12, 0);
    body.push_back(0x80);
    body.insert(body.end(), 12, 0);
    const Bytes form = Coded(body);
    for (uint32_t capacity : {uint32_t(body.size()), kContentArea}) {
        EXPECT_EQ(Expand(form, capacity).body, body) << capacity;
    }
}

// ---------------------------------------------------------------------------
// Long streams are decoded from their middle too, into the room past n. The
// result and the first n bytes must be the one decoder's whatever the middle
// falls on, whatever the room and wherever the stream is damaged.

// A DB request body with `entries` list entries (text in 127-byte fields).
Bytes ListBody(uint32_t entries) {
    Bytes body;
    auto field = [&body](const Bytes& data) {
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(data.size() >> (8 * i)));
        body.insert(body.end(), data.begin(), data.end());
    };
    field(Bytes(127, 0));
    field(Bytes(127, 0));
    for (uint32_t i = 0; i < entries; ++i) {
        const std::string text =
            "ITEM-" + std::to_string(42 + i * 7) + " Widget " + std::to_string(3 + i % 40) + " pcs";
        Bytes slot(127, 0);
        std::copy(text.begin(), text.end(), slot.begin());
        field(slot);
        field({uint8_t(i * 13), uint8_t(i >> 8)});
    }
    return body;
}

// Expands into a buffer of exactly `capacity` bytes and checks the result and
// the first n bytes against the reference.
void ExpectExpandsLikeReference(const Bytes& form, uint32_t capacity, const std::string& what) {
    const RefExpandResult want = RefExpand(form, capacity);
    const RefExpandResult got = Expand(form, capacity);
    ASSERT_EQ(got.result, want.result) << what;
    ASSERT_EQ(got.body, want.body) << what;
}

TEST(TwoChainExpandTest, LongBodiesExpandLikeReferenceWhereverTheMiddleFalls) {
    std::mt19937 rng(14);
    struct Case {
        const char* name;
        Bytes body;
    };
    std::vector<Case> cases = {
        {"ListBody72", ListBody(72)},
        {"ListBody7", ListBody(7)},
        {"Fields", MakeBody(Kind::Fields, 9000, rng)},
        {"Codes",
         [&rng] {  // text of short codes, no zero runs
             static const char alphabet[] = "0123456789ABCDEFGHIJ-";
             Bytes text(8000);
             for (auto& b : text) b = uint8_t(alphabet[rng() % (sizeof alphabet - 1)]);
             return text;
         }()},
        {"MostlyZeros", MakeBody(Kind::MostlyZeros, 20000, rng)},
    };
    // Runs of '8' (code 001001) read as '8' codes three bits out of step, and
    // as zero codes two bits out: the middle stays out of step until the run
    // ends, or to the end. One byte more or less moves the middle's phase.
    for (size_t extra = 0; extra < 6; ++extra) {
        Bytes eights(4000 + extra, '8');
        cases.push_back({"Eights", eights});
        for (size_t i = 0; i < eights.size(); i += 700) eights[i] = 'Q';
        cases.push_back({"EightsWithLetters", eights});
    }
    for (const Case& c : cases) {
        const Bytes form = Coded(c.body);
        ASSERT_GE(form.size(), 512u) << c.name;  // long enough for the second chain
        ExpectExpandsLikeReference(form, kContentArea, c.name);
        EXPECT_EQ(Expand(form, kContentArea).body, c.body) << c.name;
    }
}

// The second chain stops at the end of its room; short of the body's end the
// first goes on from where it stopped.
TEST(TwoChainExpandTest, AnyRoomPastTheBodyGivesTheSameBytes) {
    const Bytes body = ListBody(72);
    const Bytes form = Coded(body);
    const uint32_t n = uint32_t(body.size());
    for (uint32_t room : {0u, 1u, 255u, 256u, 257u, 300u, 1000u, n / 2, n, kContentArea - n}) {
        ExpectExpandsLikeReference(form, n + room, "room " + std::to_string(room));
    }
}

// A stream damaged or cut anywhere past the middle is as broken as before, and
// bytes after a complete stream are ignored by both chains.
TEST(TwoChainExpandTest, DamageInTheSecondHalfIsFoundLikeReference) {
    const Bytes body = ListBody(72);
    const Bytes form = Coded(body);
    const size_t stream = form.size() - 5;
    for (size_t permille : {500u, 505u, 520u, 600u, 750u, 900u, 990u, 999u}) {
        const size_t at = 5 + stream * permille / 1000;
        const std::string where = std::to_string(permille) + "/1000";
        Bytes broken = form;  // 16 zero bits: some code there opens with 7 of them
        broken[at] = 0;
        broken[at + 1] = 0;
        ExpectExpandsLikeReference(broken, kContentArea, "zeros at " + where);
        EXPECT_EQ(Expand(broken, kContentArea).result, hl::kBodyCorrupt) << where;

        const Bytes cut(form.begin(), form.begin() + long(at));
        ExpectExpandsLikeReference(cut, kContentArea, "cut at " + where);
        EXPECT_EQ(Expand(cut, kContentArea).result, hl::kBodyCorrupt) << where;

        Bytes flipped = form;
        flipped[at] ^= 0x10;
        ExpectExpandsLikeReference(flipped, kContentArea, "bit flipped at " + where);
    }
    // Bytes after the stream; also after n codes of 14 bits, which fill the
    // most a stream of n codes can take, and after a stream far shorter than
    // that (the middle then lies in the bytes after). 0x92 repeats zero codes.
    std::mt19937 rng(3);
    const Bytes shortForm = Coded(MakeBody(Kind::Fields, 600, rng));
    Bytes longCodes = {hl::kMethodCoded, 0, 0, 600 >> 7, 600 & 0x7F};
    hl::test::RefBitWriter writer(longCodes);
    for (int i = 0; i < 600; ++i) hl::test::RefWriteCode(writer, 200);
    writer.Pad();
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x92)}) {
        ExpectExpandsLikeReference(Concat(form, Bytes(600, fill)), kContentArea, "bytes after");
        for (size_t tail : {1u, 20u, 3000u}) {
            const std::string what = "tail of " + std::to_string(tail);
            ExpectExpandsLikeReference(Concat(longCodes, Bytes(tail, fill)), kContentArea, what);
            ExpectExpandsLikeReference(Concat(shortForm, Bytes(tail, fill)), kContentArea, what);
        }
    }
}

}  // namespace
