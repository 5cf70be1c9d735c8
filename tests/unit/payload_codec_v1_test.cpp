// Version-1 codecs: body forms, refused bodies and file-info rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "hostlink.h"
#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "payload/request_kind.h"
#include "platform/fake/fake_platform.h"
#include "tests/unit/payload_test_support.h"

namespace {

using namespace payload_test;

class CodecV1Test : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { EXPECT_EQ(hl::PayloadPool::InUse(), 0u); }
};

template <typename Record>
Record Zeroed() {
    Record r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// Encodes a record with a fresh payload of the type and kind.
PayloadPtr Encoded(uint32_t type, uint32_t kind, const void* record, int32_t* result = nullptr,
                   hl::Endpoint endpoint = {5001, 0x0A010203}) {
    PayloadPtr p = Make(type, kind);
    p->SetEndpoint(endpoint);
    const int32_t r = p->EncodeV1(record);
    if (result != nullptr) *result = r;
    return p;
}

TEST_F(CodecV1Test, BodyLengthsWhateverTheFieldsHold) {
    static HcReqDB reqDB;
    static HcResDB resDB;
    struct Case {
        const char* name;
        uint32_t type, kind;
        void* record;
        size_t size;
        uint8_t* countA;
        uint8_t countAValue;
        uint8_t* countB;
        uint8_t countBValue;
        size_t body;
    };
    static HcReqFAccess reqFA;
    static HcResFAccess resFA;
    static HcReqFTrance reqFT;
    static HcResFTrance resFT;
    static HcReqUSER reqU;
    static HcResUSER resU;
    const Case cases[] = {
        {"db request empty", 1, hl::kKindDb, &reqDB, sizeof reqDB, &reqDB.countA, 0, &reqDB.countB,
         0, 690},
        {"db request 1+2", 1, hl::kKindDb, &reqDB, sizeof reqDB, &reqDB.countA, 1, &reqDB.countB, 2,
         690 + 142 * 3},
        {"db request full", 1, hl::kKindDb, &reqDB, sizeof reqDB, &reqDB.countA, 36, &reqDB.countB,
         36, 10914},
        {"db response empty", 2, hl::kKindDb, &resDB, sizeof resDB, &resDB.count, 0, nullptr, 0,
         406},
        {"db response full", 2, hl::kKindDb, &resDB, sizeof resDB, &resDB.count, 36, nullptr, 0,
         5518},
        {"file access request", 1, hl::kKindFileAccess, &reqFA, sizeof reqFA, nullptr, 0, nullptr,
         0, 803},
        {"file access response", 2, hl::kKindFileAccess, &resFA, sizeof resFA, nullptr, 0, nullptr,
         0, 544},
        {"file transfer request", 1, hl::kKindFileTransfer, &reqFT, sizeof reqFT, nullptr, 0,
         nullptr, 0, 675},
        {"file transfer response", 2, hl::kKindFileTransfer, &resFT, sizeof resFT, nullptr, 0,
         nullptr, 0, 432},
        {"user request", 1, hl::kKindUser, &reqU, sizeof reqU, nullptr, 0, nullptr, 0, 688},
        {"user response", 2, hl::kKindUser, &resU, sizeof resU, nullptr, 0, nullptr, 0, 696},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        // Any content: texts without terminators, counts aside.
        auto* bytes = static_cast<uint8_t*>(c.record);
        for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(random());
        if (c.countA) *c.countA = c.countAValue;
        if (c.countB) *c.countB = c.countBValue;
        int32_t result = 0;
        PayloadPtr p = Encoded(c.type, c.kind, c.record, &result);
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(BodyOf(*p).size(), c.body) << c.name;
    }
}

TEST_F(CodecV1Test, EmptyDbRequestCompressesTo274Bytes) {
    const HcReqDB req = Zeroed<HcReqDB>();
    int32_t result = 0;
    PayloadPtr p = Encoded(1, hl::kKindDb, &req, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(p->BodyLength(), 274u);
    EXPECT_EQ(p->FileInfoLength(), 0u);
    EXPECT_EQ(p->Size(), 274u + 8u);
}

// Encode, decode with the same class, encode again: the bodies agree, so the
// decoder stored every wire byte where the encoder reads it.
TEST_F(CodecV1Test, EveryClassRoundTrips) {
    struct Case {
        uint32_t type, kind;
        size_t size;
        size_t countAt[2];  // offsets of list counts, 0 = none
    } cases[] = {
        {1, hl::kKindDb, sizeof(HcReqDB), {offsetof(HcReqDB, countA), offsetof(HcReqDB, countB)}},
        {2, hl::kKindDb, sizeof(HcResDB), {offsetof(HcResDB, count), 0}},
        {1, hl::kKindFileAccess, sizeof(HcReqFAccess), {0, 0}},
        {2, hl::kKindFileAccess, sizeof(HcResFAccess), {0, 0}},
        {1, hl::kKindFileTransfer, sizeof(HcReqFTrance), {0, 0}},
        {2, hl::kKindFileTransfer, sizeof(HcResFTrance), {0, 0}},
        {1, hl::kKindUser, sizeof(HcReqUSER), {0, 0}},
        {2, hl::kKindUser, sizeof(HcResUSER), {0, 0}},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        Bytes record(c.size);
        for (auto& b : record) b = static_cast<uint8_t>(random());
        for (size_t at : c.countAt)
            if (at) record[at] = static_cast<uint8_t>(random() % 37);
        PayloadPtr first = Encoded(c.type, c.kind, record.data());
        const Bytes body = BodyOf(*first);
        ASSERT_FALSE(body.empty()) << c.type << "/" << c.kind;

        Bytes decoded(c.size, 0xEE);
        PayloadPtr in = Received(c.type, c.kind, body);
        ASSERT_EQ(in->DecodeV1(decoded.data()), 1) << c.type << "/" << c.kind;
        PayloadPtr second = Encoded(c.type, c.kind, decoded.data());
        EXPECT_EQ(BodyOf(*second), body) << c.type << "/" << c.kind;
    }
}

// A DB response body: value1, count, entries (text, word, byte), three trailers.
Bytes DbResponseBody(uint8_t count, size_t entries, const Bytes& firstText = Zeros(127)) {
    Bytes b;
    PutField(b, U32Bytes(0x01020304));
    PutField(b, {count});
    for (size_t i = 0; i < entries; ++i) {
        PutField(b, i == 0 ? firstText : Zeros(127));
        PutField(b, {0x34, 0x12});
        PutField(b, {static_cast<uint8_t>(i + 1)});
    }
    for (int i = 0; i < 3; ++i) PutField(b, Zeros(127));
    return b;
}

TEST_F(CodecV1Test, DbResponseDecodesIntoItsSlots) {
    Bytes text(130);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
    PayloadPtr p = Received(2, hl::kKindDb, DbResponseBody(2, 2, text));
    static HcResDB res;
    std::memset(&res, 0xEE, sizeof res);
    ASSERT_EQ(p->DecodeV1(&res), 1);
    EXPECT_EQ(res.value1, 0x01020304);
    EXPECT_EQ(res.count, 2);
    EXPECT_EQ(0, std::memcmp(res.list[0].text, text.data(), 127));  // cut, no terminator
    EXPECT_EQ(uint8_t(res.list[0].text[127]), 0xEE);                // never written
    EXPECT_EQ(res.list[0].wordValue, 0x1234);
    EXPECT_EQ(res.list[1].byteValue, 2);
    EXPECT_EQ(res.list[0].unused1[0], 0xEE);  // gaps are left alone
    EXPECT_EQ(res.unused1[0], 0xEE);
    EXPECT_EQ(uint8_t(res.list[2].text[0]), 0xEE);  // entries past the count too
}

TEST_F(CodecV1Test, RefusedBodies) {
    Bytes oneMore = DbResponseBody(1, 1);
    oneMore.push_back(0);
    Bytes missingLast = DbResponseBody(1, 1);
    missingLast.pop_back();
    Bytes fourTrailers = DbResponseBody(0, 0);
    PutField(fourTrailers, Zeros(127));
    Bytes lengthPastEnd = DbResponseBody(0, 0);
    lengthPastEnd.resize(lengthPastEnd.size() - 131);
    PutU32(lengthPastEnd, 0xFFFFFFF0u);  // would wrap if added to the position
    lengthPastEnd.resize(lengthPastEnd.size() + 127);
    struct Case {
        const char* name;
        Bytes body;
    } cases[] = {
        {"one byte more", oneMore},
        {"missing last byte", missingLast},
        {"a 4th trailer", fourTrailers},
        {"count larger than the entries", DbResponseBody(2, 1)},
        {"count above 36", DbResponseBody(37, 37)},
        {"length prefix past the end", lengthPastEnd},
        {"too short to expand", Bytes(10, 0)},
    };
    for (const Case& c : cases) {
        PayloadPtr p = Received(2, hl::kKindDb, c.body);
        ASSERT_NE(p, nullptr) << c.name;
        static HcResDB res;
        EXPECT_EQ(p->DecodeV1(&res), 0) << c.name;
        EXPECT_EQ(hl::PayloadPool::InUse(), 1u) << c.name;
    }
    // Each decoder refuses a body with one byte more than its fields.
    struct Kind {
        uint32_t type, kind;
        size_t size;
    } kinds[] = {{1, hl::kKindDb, sizeof(HcReqDB)},
                 {2, hl::kKindDb, sizeof(HcResDB)},
                 {1, hl::kKindFileAccess, sizeof(HcReqFAccess)},
                 {2, hl::kKindFileAccess, sizeof(HcResFAccess)},
                 {1, hl::kKindFileTransfer, sizeof(HcReqFTrance)},
                 {2, hl::kKindFileTransfer, sizeof(HcResFTrance)},
                 {1, hl::kKindUser, sizeof(HcReqUSER)},
                 {2, hl::kKindUser, sizeof(HcResUSER)}};
    for (const Kind& k : kinds) {
        Bytes record(k.size, 0);
        Bytes body = BodyOf(*Encoded(k.type, k.kind, record.data()));
        body.push_back(0);
        PayloadPtr p = Received(k.type, k.kind, body);
        EXPECT_EQ(p->DecodeV1(record.data()), 0) << k.type << "/" << k.kind;
    }
}

TEST_F(CodecV1Test, CountsAbove36AreRefusedWhenEncoding) {
    static HcReqDB req;
    std::memset(&req, 0, sizeof req);
    req.countB = 37;
    int32_t result = 1;
    PayloadPtr p = Encoded(1, hl::kKindDb, &req, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(p->Size(), 0u);
    static HcResDB res;
    std::memset(&res, 0, sizeof res);
    res.count = 200;
    EXPECT_EQ(Encoded(2, hl::kKindDb, &res, &result)->Size(), 0u);
    EXPECT_EQ(result, 0);
}

TEST_F(CodecV1Test, DbRequestDropsWhateverItsThirdFieldHolds) {
    static HcReqDB req;
    std::memset(&req, 0, sizeof req);
    Bytes body = BodyOf(*Encoded(1, hl::kKindDb, &req));
    ASSERT_EQ(body[127 + 4 + 127 + 4 + 4], 0);
    body[127 + 4 + 127 + 4 + 4] = 0x77;
    PayloadPtr p = Received(1, hl::kKindDb, body);
    EXPECT_EQ(p->DecodeV1(&req), 1);
}

TEST_F(CodecV1Test, ShortAndLongFixedFields) {
    // File-access response: value1, value2, byte1, data, three trailers.
    auto faBody = [](size_t dataLength) {
        Bytes b;
        PutField(b, U32Bytes(1));
        PutField(b, U32Bytes(2));
        PutField(b, {3});
        Bytes data(dataLength);
        for (size_t i = 0; i < dataLength; ++i) data[i] = static_cast<uint8_t>(i + 1);
        PutField(b, data);
        for (int i = 0; i < 3; ++i) PutText(b, "t", false);
        return b;
    };
    HcResFAccess fa;
    std::memset(&fa, 0xEE, sizeof fa);
    ASSERT_EQ(Received(2, hl::kKindFileAccess, faBody(10))->DecodeV1(&fa), 1);
    EXPECT_EQ(fa.data[9], 10);
    for (int i = 10; i < 126; ++i) ASSERT_EQ(fa.data[i], 0) << i;
    EXPECT_EQ(fa.unused2[0], 0xEE);
    std::memset(&fa, 0xEE, sizeof fa);
    ASSERT_EQ(Received(2, hl::kKindFileAccess, faBody(127))->DecodeV1(&fa), 1);
    EXPECT_EQ(fa.data[125], 126);
    EXPECT_EQ(fa.unused2[0], 0xEE);
    EXPECT_EQ(fa.trailer[0][0], 't');

    // File-transfer response with a one-byte word1.
    Bytes ft;
    PutField(ft, U32Bytes(9));
    PutField(ft, {0xAB});
    for (int i = 0; i < 5; ++i) PutField(ft, {static_cast<uint8_t>(i)});
    for (int i = 0; i < 3; ++i) PutText(ft, "", false);
    HcResFTrance res;
    std::memset(&res, 0xEE, sizeof res);
    ASSERT_EQ(Received(2, hl::kKindFileTransfer, ft)->DecodeV1(&res), 1);
    EXPECT_EQ(res.word1, 0x00AB);
    EXPECT_EQ(res.byte5, 4);
    EXPECT_EQ(res.unused5[0], 0xEE);  // the rest of each 4-byte member is left alone

    // User response with a 20-byte fileExtra, and one missing its last byte.
    auto userBody = [](size_t extra) {
        Bytes b;
        PutField(b, U32Bytes(1));
        PutField(b, U32Bytes(2));
        PutField(b, {1});
        PutField(b, Zeros(127));
        PutField(b, Zeros(127));
        PutField(b, Bytes(extra, 'x'));
        for (int i = 0; i < 3; ++i) PutField(b, Zeros(127));
        return b;
    };
    HcResUSER user;
    std::memset(&user, 0xEE, sizeof user);
    ASSERT_EQ(Received(2, hl::kKindUser, userBody(20))->DecodeV1(&user), 1);
    EXPECT_EQ(std::string(user.fileExtra, 16), std::string(16, 'x'));
    Bytes cut = userBody(16);
    cut.pop_back();
    EXPECT_EQ(Received(2, hl::kKindUser, cut)->DecodeV1(&user), 0);
}

TEST_F(CodecV1Test, DbRequestDownloadSection) {
    static HcReqDB req;
    std::memset(&req, 0, sizeof req);
    EXPECT_EQ(Encoded(1, hl::kKindDb, &req)->FileInfoLength(), 0u);

    std::strcpy(req.downloadTag, "TAG1");
    PayloadPtr p = Encoded(1, hl::kKindDb, &req, nullptr, {5001, 0x0A010203});
    EXPECT_EQ(SectionOf(*p), FileInfoSection(5001, ".\\", "DL_10.1.2.3.txt", "TAG1"));

    std::memset(req.downloadTag, 'T', sizeof req.downloadTag);  // fills the slot: no terminator
    req.trailer[0][0] = 'X';
    p = Encoded(1, hl::kKindDb, &req, nullptr, {7, 0xC0A8000A});
    EXPECT_EQ(SectionOf(*p),
              FileInfoSection(7, ".\\", "DL_192.168.0.10.txt", std::string(16, 'T')));
}

TEST_F(CodecV1Test, FileTransferRequestAlwaysCarriesASection) {
    HcReqFTrance req = Zeroed<HcReqFTrance>();
    PayloadPtr p = Encoded(1, hl::kKindFileTransfer, &req, nullptr, {5001, 0});
    EXPECT_EQ(SectionOf(*p), FileInfoSection(5001, "", "", ""));

    std::strcpy(req.fileName, "data.csv");
    std::memset(req.directory, 'd', 127);
    req.directory[127] = 'Z';  // beyond the wire width: not taken
    std::memset(req.fileExtra, 'e', 16);
    p = Encoded(1, hl::kKindFileTransfer, &req, nullptr, {5001, 0});
    EXPECT_EQ(SectionOf(*p),
              FileInfoSection(5001, std::string(127, 'd'), "data.csv", std::string(16, 'e')));
}

TEST_F(CodecV1Test, UserRequestSectionFollowsTheFlag) {
    HcReqUSER req = Zeroed<HcReqUSER>();
    std::strcpy(req.directory, "dir");
    std::strcpy(req.fileName, "file");
    std::strcpy(req.fileExtra, "ex");
    PayloadPtr off = Encoded(1, hl::kKindUser, &req, nullptr, {9, 0});
    EXPECT_EQ(SectionOf(*off), FileInfoSection(9, "", "", ""));
    EXPECT_EQ(BodyOf(*off)[4 + 4 + 4 + 1 + 4], 'd');  // the texts still travel in the body
    req.fileFlag = 2;
    EXPECT_EQ(SectionOf(*Encoded(1, hl::kKindUser, &req, nullptr, {9, 0})),
              FileInfoSection(9, "dir", "file", "ex"));
    HcReqUSER empty = Zeroed<HcReqUSER>();
    empty.fileFlag = 1;
    EXPECT_EQ(SectionOf(*Encoded(1, hl::kKindUser, &empty, nullptr, {9, 0})),
              FileInfoSection(9, "", "", ""));
}

TEST_F(CodecV1Test, UserResponseSectionOnlyWithTheFlag) {
    HcResUSER res = Zeroed<HcResUSER>();
    std::strcpy(res.fileName, "back.txt");
    PayloadPtr p = Encoded(2, hl::kKindUser, &res, nullptr, {3, 0});
    EXPECT_EQ(p->FileInfoLength(), 0u);
    EXPECT_GT(p->BodyLength(), 0u);
    res.fileFlag = 1;
    p = Encoded(2, hl::kKindUser, &res, nullptr, {3, 0});
    EXPECT_EQ(SectionOf(*p), FileInfoSection(3, "", "back.txt", ""));
    // Re-encoding starts from nothing: an old section does not survive.
    res.fileFlag = 0;
    ASSERT_EQ(p->EncodeV1(&res), 1);
    EXPECT_EQ(p->FileInfoLength(), 0u);
}

}  // namespace
