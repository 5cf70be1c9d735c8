// Version-2 codecs: variable fields through references, decoding into the
// caller's buffer, cutting at its end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "hostlink.h"
#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "payload/request_kind.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"
#include "tests/unit/payload_test_support.h"

namespace {

using namespace payload_test;

constexpr bool kPointerRefs = sizeof(void*) <= 4;

class CodecV2Test : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        hcInit();
        poolAt_ = 0;
    }
    void TearDown() override {
        EXPECT_EQ(hl::PayloadPool::InUse(), 0u);
        hcInit();
    }

    // Bytes placed in the variable data pool; the reference to them.
    uint32_t Stored(const Bytes& data) {
        std::memcpy(hl::gVarPool + poolAt_, data.data(), data.size());
        const uint32_t ref = hl::MakeVarRef(hl::gVarPool + poolAt_);
        poolAt_ += static_cast<uint32_t>(data.size());
        return ref;
    }
    void Point(VarField* field, const Bytes& data) {
        field->length = static_cast<uint16_t>(data.size());
        field->address = data.empty() ? 0 : Stored(data);
    }

    uint32_t poolAt_ = 0;
};

PayloadPtr EncodedV2(uint32_t type, uint32_t kind, const void* record, int32_t* result = nullptr,
                     hl::Endpoint endpoint = {5001, 0x0A010203}) {
    PayloadPtr p = Make(type, kind);
    p->SetEndpoint(endpoint);
    const int32_t r = p->EncodeV2(record);
    if (result != nullptr) *result = r;
    return p;
}

// Reads a VarField in a decoded record: its length, and its bytes as a string.
struct Field {
    uint32_t length;
    const uint8_t* at;
};
Field FieldAt(const uint8_t* slot) {
    return {hl::LoadU16(slot), hl::ResolveVarRef(hl::LoadU32(slot + 4), 0)};
}

TEST_F(CodecV2Test, EmptyFormsHaveTheirLengths) {
    HcReqDB2 db{};
    db.countA = 2;
    db.countB = 1;
    HcReqFAccess2 fa{};
    HcReqFTrance2 ft{};
    HcReqUSER2 user{};
    HcResDB2 resDb{};
    resDb.count = 3;
    struct Case {
        const char* name;
        uint32_t type, kind;
        const void* record;
        size_t body;
    } cases[] = {
        {"db request", 1, hl::kKindDb, &db, 328 + 15 * 3},
        {"file access request", 1, hl::kKindFileAccess, &fa, 297},
        {"file transfer request", 1, hl::kKindFileTransfer, &ft, 314},
        {"user request", 1, hl::kKindUser, &user, 327},
        {"db response", 2, hl::kKindDb, &resDb, 25 + 15 * 3},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        PayloadPtr p = EncodedV2(c.type, c.kind, c.record, &result);
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(BodyOf(*p).size(), c.body) << c.name;
    }
}

TEST_F(CodecV2Test, VariableFieldsTravelAtTheirOwnLength) {
    HcReqDB2 db{};
    db.countA = 1;
    Point(&db.listA[0].text, Bytes(300, 'q'));
    Point(&db.trailer[2], {'z'});
    PayloadPtr p = EncodedV2(1, hl::kKindDb, &db);
    ASSERT_GT(p->Size(), 0u);
    const Bytes body = BodyOf(*p);
    EXPECT_EQ(body.size(), 328u + 15 + 300 + 1);
    // text1, text2, varText, countA, then the entry's text.
    const size_t at = 131 + 131 + 4 + 5;
    EXPECT_EQ(hl::LoadU32(body.data() + at), 300u);
    EXPECT_EQ(Bytes(body.begin() + at + 4, body.begin() + at + 304), Bytes(300, 'q'));
}

TEST_F(CodecV2Test, FileAccessRequestSendsByte1BeforeValue1) {
    HcReqFAccess2 fa{};
    fa.value1 = 0x11223344;
    fa.byte1 = 0x55;
    fa.word1 = 0x6677;
    Point(&fa.data, {1, 2, 3});
    const Bytes body = BodyOf(*EncodedV2(1, hl::kKindFileAccess, &fa));
    Bytes expected;
    PutField(expected, Zeros(127));
    PutField(expected, Zeros(127));
    PutField(expected, {0x55});
    PutField(expected, {0x44, 0x33, 0x22, 0x11});
    PutField(expected, {0x77, 0x66});
    PutField(expected, {1, 2, 3});
    for (int i = 0; i < 3; ++i) PutField(expected, {});
    EXPECT_EQ(body, expected);
}

TEST_F(CodecV2Test, SlotsOutsideLibraryStorageMakeTheEncoderFail) {
    static uint8_t foreign[64];
    const uint32_t foreignRef =
        kPointerRefs ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(foreign)) : 0x7F000001u;
    struct Case {
        const char* name;
        uint16_t length;
        uint32_t address;
        int32_t result;
    } cases[] = {
        {"foreign storage", 4, foreignRef, 0},
        {"null address with a length", 4, 0, 0},
        {"runs past the pool", 10, hl::MakeVarRef(hl::gVarPool + hl::kVarPoolSize - 5), 0},
        {"last bytes of the pool", 5, hl::MakeVarRef(hl::gVarPool + hl::kVarPoolSize - 5), 1},
        {"empty field: address not read", 0, foreignRef, 1},
        {"a receive buffer", 3, hl::MakeVarRef(hl::gRecvBufferUSER + 10), 1},
    };
    for (const Case& c : cases) {
        HcReqFTrance2 ft{};
        ft.trailer[1].length = c.length;
        ft.trailer[1].address = c.address;
        int32_t result = -1;
        PayloadPtr p = EncodedV2(1, hl::kKindFileTransfer, &ft, &result);
        EXPECT_EQ(result, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(p->Size(), 0u) << c.name;
            EXPECT_EQ(p->FileInfoLength(), 0u) << c.name;
        }
    }
}

TEST_F(CodecV2Test, DbResponseFieldsLieBehindTheRecord) {
    Bytes body;
    PutField(body, U32Bytes(5));
    PutField(body, {1});
    PutText(body, "hello", false);
    PutField(body, {0x02, 0x01});
    PutField(body, {9});
    PutText(body, "abc", false);
    PutText(body, "", false);
    PutText(body, "xy", false);
    PayloadPtr p = Received(2, hl::kKindDb, body);
    uint8_t* buffer = hl::gRecvBufferDB;
    ASSERT_EQ(p->DecodeV2(buffer, hl::kRecvBufferSize), 1);
    const Field text = FieldAt(buffer + offsetof(HcResDB2, list[0].text));
    EXPECT_EQ(text.length, 5u);
    EXPECT_EQ(text.at, buffer + 464);
    EXPECT_EQ(Bytes(text.at, text.at + 6), (Bytes{'h', 'e', 'l', 'l', 'o', 0}));
    EXPECT_EQ(hl::LoadU16(buffer + offsetof(HcResDB2, list[0].wordValue)), 0x0102);
    const Field t0 = FieldAt(buffer + offsetof(HcResDB2, trailer[0]));
    const Field t1 = FieldAt(buffer + offsetof(HcResDB2, trailer[1]));
    const Field t2 = FieldAt(buffer + offsetof(HcResDB2, trailer[2]));
    EXPECT_EQ(t0.at, buffer + 470);
    EXPECT_EQ(t1.length, 0u);
    EXPECT_EQ(t1.at, buffer + 474);
    EXPECT_EQ(*t1.at, 0);  // an empty field points at its zero byte
    EXPECT_EQ(t2.at, buffer + 475);
    // The copied record reaches the same bytes through hcVarFieldData.
    std::memcpy(&gResDB2, buffer, sizeof gResDB2);
    EXPECT_EQ(hcVarFieldData(&gResDB2.list[0].text), buffer + 464);
    EXPECT_EQ(hcVarFieldData(&gResDB2.trailer[1]), buffer + 474);
}

// A file-access response body: value1, value2, word1, data, three trailers.
Bytes FileAccessResponseBody(size_t dataLength, const std::string& trailer, size_t word1Width = 2) {
    Bytes b;
    PutField(b, U32Bytes(1));
    PutField(b, U32Bytes(2));
    PutField(b, Bytes(word1Width, 0x7A));
    Bytes data(dataLength);
    for (size_t i = 0; i < dataLength; ++i) data[i] = static_cast<uint8_t>(1 + i % 250);
    PutField(b, data);
    for (int i = 0; i < 3; ++i) PutText(b, trailer, false);
    return b;
}

TEST_F(CodecV2Test, FileAccessResponseData) {
    PayloadPtr p = Received(2, hl::kKindFileAccess, FileAccessResponseBody(1000, "t", 1));
    uint8_t* buffer = hl::gRecvBufferFAccess;
    ASSERT_EQ(p->DecodeV2(buffer, hl::kRecvBufferSize), 1);
    const Field data = FieldAt(buffer + offsetof(HcResFAccess2, data));
    EXPECT_EQ(data.length, 1000u);
    EXPECT_EQ(data.at, buffer + 44);
    EXPECT_EQ(buffer[44 + 1000], 0);
    EXPECT_EQ(FieldAt(buffer + offsetof(HcResFAccess2, trailer[0])).at, buffer + 1045);
    EXPECT_EQ(hl::LoadU16(buffer + offsetof(HcResFAccess2, word1)), 0x007A);  // one byte sent
}

TEST_F(CodecV2Test, FieldsPastTheCallersBufferAreCutAndNothingIsWrittenBeyondIt) {
    // Data nearly fills the body; the buffer ends 5 bytes into the first trailer.
    const size_t dataLength = 33700;
    const Bytes body = FileAccessResponseBody(dataLength, "abcdefghij");
    ASSERT_LE(body.size(), 33787u);
    PayloadPtr p = Received(2, hl::kKindFileAccess, body);
    ASSERT_NE(p, nullptr);
    uint8_t* buffer = hl::gRecvBufferFAccess;
    std::memset(buffer, 0xCC, hl::kRecvBufferSize);
    const uint32_t capacity = static_cast<uint32_t>(44 + dataLength + 1 + 5);
    ASSERT_EQ(p->DecodeV2(buffer, capacity), 1);

    const Field t0 = FieldAt(buffer + offsetof(HcResFAccess2, trailer[0]));
    EXPECT_EQ(t0.length, 4u);  // cut so that its zero still fits
    EXPECT_EQ(Bytes(t0.at, t0.at + 5), (Bytes{'a', 'b', 'c', 'd', 0}));
    for (size_t i : {1, 2}) {
        const Field t = FieldAt(buffer + offsetof(HcResFAccess2, trailer) + 8 * i);
        EXPECT_EQ(t.length, 0u) << i;
        EXPECT_EQ(t.at, buffer + capacity - 1) << i;
        EXPECT_EQ(*t.at, 0) << i;
    }
    for (uint32_t i = capacity; i < hl::kRecvBufferSize; ++i) {
        ASSERT_EQ(buffer[i], 0xCC) << "written past the buffer at " << i;
    }

    // A buffer with no room at all behind the record.
    std::memset(buffer, 0xCC, hl::kRecvBufferSize);
    ASSERT_EQ(p->DecodeV2(buffer, sizeof(HcResFAccess2)), 1);
    EXPECT_EQ(hl::LoadU16(buffer + offsetof(HcResFAccess2, data)), 0u);
    EXPECT_EQ(hl::LoadU32(buffer + offsetof(HcResFAccess2, data) + 4), 0u);
    EXPECT_EQ(buffer[sizeof(HcResFAccess2)], 0xCC);
}

TEST_F(CodecV2Test, FileTransferResponseEmptyTrailers) {
    Bytes body;
    PutField(body, U32Bytes(1));
    PutField(body, {1, 0});
    for (int i = 0; i < 5; ++i) PutField(body, {static_cast<uint8_t>(i)});
    for (int i = 0; i < 3; ++i) PutField(body, {});
    PayloadPtr p = Received(2, hl::kKindFileTransfer, body);
    uint8_t* buffer = hl::gRecvBufferFTrance;
    ASSERT_EQ(p->DecodeV2(buffer, hl::kRecvBufferSize), 1);
    for (uint32_t i = 0; i < 3; ++i) {
        const Field t = FieldAt(buffer + offsetof(HcResFTrance2, trailer) + 8 * i);
        EXPECT_EQ(t.length, 0u);
        EXPECT_EQ(t.at, buffer + 52 + i);
        EXPECT_EQ(*t.at, 0);
    }
}

TEST_F(CodecV2Test, DecodeNeedsALibraryBufferLargeEnough) {
    PayloadPtr p = Received(2, hl::kKindFileAccess, FileAccessResponseBody(10, "t"));
    static uint8_t foreign[1000];
    EXPECT_EQ(p->DecodeV2(foreign, sizeof foreign), 0);
    EXPECT_EQ(p->DecodeV2(hl::gRecvBufferFAccess, sizeof(HcResFAccess2) - 1), 0);
    // Running past the end of the receive buffer.
    EXPECT_EQ(p->DecodeV2(hl::gRecvBufferFAccess + 100, hl::kRecvBufferSize), 0);
    EXPECT_EQ(p->DecodeV2(hl::gRecvBufferFAccess + 100, hl::kRecvBufferSize - 100), 1);
}

TEST_F(CodecV2Test, RefusedBodies) {
    Bytes oneMore = FileAccessResponseBody(10, "t");
    oneMore.push_back(0);
    Bytes missingLast = FileAccessResponseBody(10, "t");
    missingLast.pop_back();
    Bytes dbTooMany;
    PutField(dbTooMany, U32Bytes(0));
    PutField(dbTooMany, {37});
    for (int i = 0; i < 37; ++i) {
        PutField(dbTooMany, {});
        PutField(dbTooMany, {0, 0});
        PutField(dbTooMany, {0});
    }
    for (int i = 0; i < 3; ++i) PutField(dbTooMany, {});
    struct Case {
        const char* name;
        uint32_t kind;
        Bytes body;
    } cases[] = {
        {"one byte more", hl::kKindFileAccess, oneMore},
        {"missing last byte", hl::kKindFileAccess, missingLast},
        {"count above 36", hl::kKindDb, dbTooMany},
    };
    uint8_t* buffers[] = {hl::gRecvBufferDB, hl::gRecvBufferFAccess};
    for (const Case& c : cases) {
        PayloadPtr p = Received(2, c.kind, c.body);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->DecodeV2(buffers[c.kind], hl::kRecvBufferSize), 0) << c.name;
    }
}

TEST_F(CodecV2Test, FileInfoRules) {
    HcReqDB2 db{};
    std::memset(db.downloadTag, 'g', sizeof db.downloadTag);  // 36 bytes, no terminator
    EXPECT_EQ(SectionOf(*EncodedV2(1, hl::kKindDb, &db)),
              FileInfoSection(5001, ".\\", "DL_10.1.2.3.txt", std::string(36, 'g')));
    std::memset(db.downloadTag, 0, sizeof db.downloadTag);
    EXPECT_EQ(EncodedV2(1, hl::kKindDb, &db)->FileInfoLength(), 0u);

    HcReqFTrance2 ft{};
    std::strcpy(ft.fileExtra, std::string(30, 'e').c_str());
    std::strcpy(ft.fileName, "f");
    PayloadPtr p = EncodedV2(1, hl::kKindFileTransfer, &ft);
    EXPECT_EQ(SectionOf(*p), FileInfoSection(5001, "", "f", std::string(30, 'e')));
    EXPECT_EQ(hl::LoadU32(BodyOf(*p).data() + 131 + 131), 36u);  // the body sends all 36

    HcReqUSER2 user{};
    std::strcpy(user.directory, "d");
    EXPECT_EQ(SectionOf(*EncodedV2(1, hl::kKindUser, &user)), FileInfoSection(5001, "", "", ""));
    user.fileFlag = 2;
    EXPECT_EQ(SectionOf(*EncodedV2(1, hl::kKindUser, &user)), FileInfoSection(5001, "d", "", ""));

    HcResUSER2 res{};
    std::strcpy(res.fileName, "r");
    EXPECT_EQ(EncodedV2(2, hl::kKindUser, &res)->FileInfoLength(), 0u);
    res.fileFlag = 1;
    EXPECT_EQ(SectionOf(*EncodedV2(2, hl::kKindUser, &res)), FileInfoSection(5001, "", "r", ""));
}

TEST_F(CodecV2Test, SectionThatNoLongerFitsLeavesTheBody) {
    // An incompressible varText makes the stored body fill the content area.
    HcReqDB2 db{};
    Bytes noise(33787 - 328);
    std::mt19937 random(3);
    for (auto& b : noise) b = static_cast<uint8_t>(0x80 | random());
    Point(&db.varText, noise);
    std::strcpy(db.downloadTag, "t");
    int32_t result = 1;
    PayloadPtr p = EncodedV2(1, hl::kKindDb, &db, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(p->BodyLength(), hl::kContentSize);
    EXPECT_EQ(p->FileInfoLength(), 0u);

    Point(&db.trailer[0], {1});  // one byte more than the largest body
    EXPECT_EQ(EncodedV2(1, hl::kKindDb, &db, &result)->Size(), 0u);
    EXPECT_EQ(result, 0);
}

// Encode, decode into a receive buffer, encode the decoded record again.
TEST_F(CodecV2Test, EveryClassRoundTrips) {
    struct Case {
        uint32_t type, kind;
        size_t size;
        std::vector<size_t> vars;  // offsets of VarField slots
        std::vector<size_t> counts;
    };
    std::vector<size_t> dbReqVars = {offsetof(HcReqDB2, varText)};
    for (int i = 0; i < 36; ++i) {
        dbReqVars.push_back(offsetof(HcReqDB2, listA) + 12 * i + 4);
        dbReqVars.push_back(offsetof(HcReqDB2, listB) + 12 * i + 4);
    }
    std::vector<size_t> dbResVars;
    for (int i = 0; i < 36; ++i) dbResVars.push_back(offsetof(HcResDB2, list) + 12 * i + 4);
    auto trailers = [](std::vector<size_t> v, size_t at) {
        for (size_t i = 0; i < 3; ++i) v.push_back(at + 8 * i);
        return v;
    };
    const Case cases[] = {
        {1,
         hl::kKindDb,
         sizeof(HcReqDB2),
         trailers(dbReqVars, offsetof(HcReqDB2, trailer)),
         {offsetof(HcReqDB2, countA), offsetof(HcReqDB2, countB)}},
        {2,
         hl::kKindDb,
         sizeof(HcResDB2),
         trailers(dbResVars, offsetof(HcResDB2, trailer)),
         {offsetof(HcResDB2, count)}},
        {1,
         hl::kKindFileAccess,
         sizeof(HcReqFAccess2),
         trailers({offsetof(HcReqFAccess2, data)}, offsetof(HcReqFAccess2, trailer)),
         {}},
        {2,
         hl::kKindFileAccess,
         sizeof(HcResFAccess2),
         trailers({offsetof(HcResFAccess2, data)}, offsetof(HcResFAccess2, trailer)),
         {}},
        {1,
         hl::kKindFileTransfer,
         sizeof(HcReqFTrance2),
         trailers({}, offsetof(HcReqFTrance2, trailer)),
         {}},
        {2,
         hl::kKindFileTransfer,
         sizeof(HcResFTrance2),
         trailers({}, offsetof(HcResFTrance2, trailer)),
         {}},
        {1, hl::kKindUser, sizeof(HcReqUSER2), trailers({}, offsetof(HcReqUSER2, trailer)), {}},
        {2, hl::kKindUser, sizeof(HcResUSER2), trailers({}, offsetof(HcResUSER2, trailer)), {}},
    };
    uint8_t* buffers[] = {hl::gRecvBufferDB, hl::gRecvBufferFAccess, hl::gRecvBufferFTrance,
                          hl::gRecvBufferUSER};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        poolAt_ = 0;
        Bytes record(c.size);
        for (auto& b : record) b = static_cast<uint8_t>(random());
        for (size_t at : c.counts) record[at] = static_cast<uint8_t>(random() % 37);
        for (size_t at : c.vars) {
            Bytes data(random() % 40);
            for (auto& b : data) b = static_cast<uint8_t>(random());
            VarField f{};
            Point(&f, data);
            hl::StoreU16(record.data() + at, f.length);
            hl::StoreU32(record.data() + at + 4, f.address);
        }
        PayloadPtr first = EncodedV2(c.type, c.kind, record.data());
        const Bytes body = BodyOf(*first);
        ASSERT_FALSE(body.empty()) << c.type << "/" << c.kind;
        PayloadPtr in = Received(c.type, c.kind, body);
        ASSERT_EQ(in->DecodeV2(buffers[c.kind], hl::kRecvBufferSize), 1) << c.type << "/" << c.kind;
        PayloadPtr second = EncodedV2(c.type, c.kind, buffers[c.kind]);
        EXPECT_EQ(BodyOf(*second), body) << c.type << "/" << c.kind;
    }
}

}  // namespace
