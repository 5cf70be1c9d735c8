/*
 * Takes Request and Response messages, types 1 and 2, from building through receiving, decoding
 * and copying to arrival. A new message gets its payload from an endpoint or a record, a received
 * one from its first body piece, and deleting the message gives the payload back. Incoming bytes
 * are fed as a 12-byte header and then in pieces, and the two section lengths at the front of the
 * payload must agree with the header. The fixtures compare the fill of the pools with the fill at
 * the start, so a test has to delete what it creates or hand it to the listener.
 */
#include "protocol/data_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/trace_log.h"
#include "hostlink.h"
#include "message_test_support.h"
#include "payload/payload_pool.h"
#include "payload/variable_storage.h"
#include "payload_test_support.h"
#include "recording_listener.h"

namespace {

using hl::DataMessage;
using hl::Message;
using payload_test::Bytes;
using payload_test::Wire;

// Every test gives back the payload slots it took, as well as the message slots.
class DataMessageTest : public MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        // Taken after the base set-up, so the count covers only what the test body does.
        payloadsBefore = hl::PayloadPool::InUse();
    }
    void TearDown() override {
        EXPECT_EQ(hl::PayloadPool::InUse(), payloadsBefore) << "payload slots leaked";
        MessageTest::TearDown();
    }

    // Both pools hold what they held when the test started, plus the given extra.
    void ExpectFill(uint32_t messages, uint32_t payloads, const std::string& what) {
        // Counts are relative to the start, so slots that were already taken do not disturb the
        // comparison.
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore + messages) << what;
        EXPECT_EQ(hl::PayloadPool::InUse(), payloadsBefore + payloads) << what;
    }

    uint32_t payloadsBefore = 0;
};

DataMessage* AsData(Message* m) {
    // An unchecked cast: it may be used only on messages of type 1 or 2.
    return static_cast<DataMessage*>(m);
}

Bytes Body(size_t n) {
    Bytes b(n);
    // Gives 1, 8, 15 and so on modulo 256. Neighbouring bytes differ, and the pattern repeats only
    // after 256 bytes.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// A data message's wire form whose header length agrees with its payload.
Bytes DataWire(uint16_t type, uint16_t code, uint32_t sequence, const Bytes& body,
               const Bytes& fileInfo) {
    // Wire puts two 4-byte section lengths before the sections. A body of 10 without file info
    // makes 18 payload bytes and so a header length of 30.
    Bytes payload = Wire(body, fileInfo);
    return Concat(Header(type, code, static_cast<uint32_t>(12 + payload.size()), sequence),
                  payload);
}

// Feeds wire the way the connection does: the 12 header bytes to
// ParseMessage, then pieces of at most 1024 bytes until Size() bytes are in.
// Null when a piece is refused (the message is then deleted). Checks that
// Size() keeps to what the header announced while the message streams in.
Message* FeedLikeConnection(const Bytes& wire) {
    if (wire.size() < 12) return nullptr;
    Message* m = hl::ParseMessage(wire.data(), 12);
    if (m == nullptr) return nullptr;
    // Fixed once the header is in: this number alone decides how many bytes are still read, so
    // Size() may not follow the payload as it fills.
    const uint32_t announced = m->Size();
    // Below 12 the unsigned subtraction in the next step would wrap to a huge count.
    EXPECT_GE(announced, 12u);
    uint32_t toReceive = announced - 12;
    size_t at = 12;
    while (toReceive > 0) {
        uint32_t n = toReceive < 1024 ? toReceive : 1024;
        if (at + n > wire.size()) {
            // Sets a wire that is too short for its header, which is a mistake in the test data,
            // apart from a piece the message refuses; the latter returns null without a failure.
            ADD_FAILURE() << "the stream ended before the message";
            hl::DeleteMessage(m);
            return nullptr;
        }
        if (!m->Unpack(wire.data() + at, n)) {
            hl::DeleteMessage(m);
            return nullptr;
        }
        EXPECT_EQ(m->Size(), announced) << "Size() moved while receiving";
        at += n;
        toReceive -= n;
    }
    return m;
}

// ------------------------------------------------------------ building

TEST_F(DataMessageTest, FreshRequestIsAHeaderWithLengthZero) {
    Message* m = hl::NewMessage(1, 1, 7);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->Name(), "Request");
    // The length field of a new data message stays 0 until a record is encoded, while Size()
    // already counts the header.
    EXPECT_EQ(m->Length(), 0u);
    EXPECT_EQ(m->Size(), 12u);
    EXPECT_EQ(AsData(m)->GetPayload(), nullptr);

    Bytes buf(13, 0xAA);
    m->Rewind();
    EXPECT_EQ(m->Pack(buf.data(), 12), 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 12), Header(1, 1, 0, 7));
    // Pack goes on from where the last call ended, so the second attempt has to start over to be a
    // header plus one byte.
    m->Rewind();
    EXPECT_EQ(m->Pack(buf.data(), 13), 0) << "no payload to give a 13th byte";
    ExpectFill(1, 0, "a fresh request holds no payload");
    hl::DeleteMessage(m);
}

TEST_F(DataMessageTest, ResponseIsCreatedLikeARequest) {
    Message* m = hl::NewMessage(2, 40, 8);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->Name(), "Response");
    EXPECT_EQ(m->Length(), 0u);
    EXPECT_EQ(m->Size(), 12u);
    hl::DeleteMessage(m);
}

TEST_F(DataMessageTest, SetEndpointCreatesAnEmptyPayloadThatKeepsTheEndpoint) {
    Message* m = hl::NewMessage(1, 30, -1);
    ASSERT_NE(m, nullptr);
    // Code 30 has a record kind, so there is a payload to create and the endpoint has a place to
    // go.
    m->SetEndpoint(hl::Endpoint{5001, 0x0A000105});
    const hl::Payload* p = AsData(m)->GetPayload();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FilePort(), 5001);
    EXPECT_EQ(p->OwnAddress(), 0x0A000105u);
    EXPECT_EQ(m->Size(), 12u) << "the body section is still empty";
    EXPECT_EQ(m->Length(), 0u);
    ExpectFill(1, 1, "one payload");

    // The second call finds a payload and must reuse it. A new one would leave the pointer p stale
    // and take a second slot.
    m->SetEndpoint(hl::Endpoint{6000, 1});
    EXPECT_EQ(AsData(m)->GetPayload(), p) << "the payload is never replaced";
    ExpectFill(1, 1, "still one payload");
    hl::DeleteMessage(m);
    ExpectFill(0, 0, "deleting the message frees its payload");
}

TEST_F(DataMessageTest, CodeWithoutKindGetsNoPayload) {
    Message* m = hl::NewMessage(1, 50, -1);
    ASSERT_NE(m, nullptr);
    // Without a kind no payload can be created, so the endpoint is dropped silently.
    m->SetEndpoint(hl::Endpoint{5001, 1});
    EXPECT_EQ(AsData(m)->GetPayload(), nullptr);
    // A request with code 1 accepts a record of this size, so the refusal below comes from code 50
    // and not from the size.
    HcReqDB record = {};
    EXPECT_EQ(m->FromRecord(&record, sizeof record), 0);
    EXPECT_EQ(m->Length(), 0u);
    EXPECT_EQ(AsData(m)->RecordSizeV1(), 0u);
    EXPECT_EQ(AsData(m)->RecordSizeV2(), 0u);
    ExpectFill(1, 0, "no payload for code 50");
    hl::DeleteMessage(m);
}

struct RecordSizeCase {
    uint16_t type;
    uint16_t code;
    uint32_t v1;
    uint32_t v2;
};

TEST_F(DataMessageTest, RecordSizesFollowTheKindOfTheCode) {
    // The kind depends on type and code together: code 40 has 664 bytes as a request and 668 as a
    // response. Codes can share a kind, as 1 and 11 do, and 0 for both versions means that the
    // code has none.
    const RecordSizeCase cases[] = {
        {1, 1, 10456, 1196}, {1, 11, 10456, 1196}, {1, 21, 784, 300}, {1, 30, 656, 316},
        {1, 40, 664, 324},   {2, 2, 5288, 464},    {2, 20, 524, 44},  {2, 31, 412, 52},
        {2, 40, 668, 328},   {1, 0, 0, 0},         {2, 12, 0, 0},     {2, 99, 0, 0},
    };
    for (const RecordSizeCase& c : cases) {
        Message* m = hl::NewMessage(c.type, c.code, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(AsData(m)->RecordSizeV1(), c.v1) << c.type << "/" << c.code;
        EXPECT_EQ(AsData(m)->RecordSizeV2(), c.v2) << c.type << "/" << c.code;
        hl::DeleteMessage(m);
    }
}

// Whatever the encoder makes of the record, FromRecord either succeeds with
// length and Size() giving the whole message, or fails and keeps length.
TEST_F(DataMessageTest, FromRecordTakesOnlyTheTwoRecordSizes) {
    // Static storage zeroes the records and keeps more than 10 KB off the stack.
    static HcReqDB v1 = {};
    static HcReqDB2 v2 = {};
    struct Case {
        const void* record;
        uint32_t size;
        bool recordSize;
    };
    // The wrong sizes include one byte less than version 1 and one more than version 2, so a
    // record must match a size exactly.
    const Case cases[] = {
        {&v1, sizeof v1, true}, {&v2, sizeof v2, true},      {&v1, 1000, false},
        {&v1, 0, false},        {&v1, sizeof v1 - 1, false}, {&v2, sizeof v2 + 1, false},
    };
    for (const Case& c : cases) {
        Message* m = hl::NewMessage(1, 1, -1);
        ASSERT_NE(m, nullptr);
        m->SetEndpoint(hl::Endpoint{5001, 1});
        const int result = m->FromRecord(c.record, c.size);
        // Only a wrong size has a fixed result here. For the right sizes the checks below hold for
        // either outcome.
        if (!c.recordSize) {
            EXPECT_EQ(result, 0) << "size " << c.size;
        }
        if (result == 1) {
            EXPECT_EQ(m->Length(), m->Size()) << "size " << c.size;
            EXPECT_GT(m->Size(), 12u);
        } else {
            EXPECT_EQ(m->Length(), 0u) << "a failed FromRecord keeps length, size " << c.size;
        }
        hl::DeleteMessage(m);
    }
}

TEST_F(DataMessageTest, FromRecordEncodesEitherVersionAndTheRequestCopiesWhole) {
    static HcReqDB v1 = {};
    static HcReqDB2 v2 = {};
    // Six bytes take the terminator along with the five letters.
    std::memcpy(v1.text1, "first", 6);
    struct Case {
        const void* record;
        uint32_t size;
    };
    for (const Case& c : {Case{&v1, sizeof v1}, Case{&v2, sizeof v2}}) {
        Message* m = hl::NewMessage(1, 1, -1);
        ASSERT_NE(m, nullptr);
        m->SetEndpoint(hl::Endpoint{5001, 0x0A000105});
        ASSERT_EQ(m->FromRecord(c.record, c.size), 1) << "size " << c.size;
        // The header length counts the header itself, so it is the payload's size plus 12.
        EXPECT_EQ(m->Length(), 12 + AsData(m)->GetPayload()->Size());
        EXPECT_EQ(m->Size(), m->Length());

        // The copy takes its length from the header FromRecord set, and its
        // payload must agree with it.
        Message* copy = hl::CloneMessage(*m);
        ASSERT_NE(copy, nullptr) << "size " << c.size;
        EXPECT_EQ(copy->Length(), m->Length());
        EXPECT_EQ(copy->Size(), m->Size());
        EXPECT_EQ(AsData(copy)->GetPayload()->BodyLength(), AsData(m)->GetPayload()->BodyLength());
        // Compares header, section lengths and content in one go, beyond the lengths checked
        // above.
        EXPECT_EQ(PackWhole(*copy), PackWhole(*m));
        hl::DeleteMessage(copy);
        hl::DeleteMessage(m);
    }
}

// The wire form of a DB Response carrying a record encoded by the payload's
// own response encoder.
Bytes DbResponseWire(const void* record, bool version2) {
    hl::Payload* p = hl::CreatePayload(2, 0);
    EXPECT_NE(p, nullptr);
    // An empty wire is shorter than a header, so FeedLikeConnection turns it into null and the
    // calling test stops at its own ASSERT.
    if (p == nullptr) return {};
    EXPECT_EQ(version2 ? p->EncodeV2(record) : p->EncodeV1(record), 1);
    // Sized after encoding, because Size() depends on what the encoder wrote.
    Bytes out(p->Size());
    p->Rewind();
    EXPECT_EQ(p->Pack(out.data(), static_cast<uint32_t>(out.size())), 1);
    hl::DestroyPayload(p);
    return Concat(Header(2, 1, static_cast<uint32_t>(12 + out.size()), 4), out);
}

TEST_F(DataMessageTest, ToRecordPicksTheDecoderByTheSizeGiven) {
    static HcResDB v1 = {};
    v1.value1 = 1234;
    static HcResDB2 v2 = {};
    v2.value1 = 5678;

    Message* m = FeedLikeConnection(DbResponseWire(&v1, false));
    ASSERT_NE(m, nullptr);
    static HcResDB out = {};
    // The exact size of the version-1 record selects the version-1 decoder.
    EXPECT_EQ(m->ToRecord(&out, sizeof out), 1);
    EXPECT_EQ(out.value1, 1234);
    // 400 lies below both record sizes of a DB response, 464 and 5288. The refusal comes from the
    // size alone, as the same message has just been decoded.
    EXPECT_EQ(m->ToRecord(&out, 400), 0);
    hl::DeleteMessage(m);

    m = FeedLikeConnection(DbResponseWire(&v2, true));
    ASSERT_NE(m, nullptr);
    uint8_t* area = hl::gRecvBufferDB;
    // Here the size of the whole receive area is passed and not that of a record, and the
    // version-2 decoder is the one that runs.
    EXPECT_EQ(m->ToRecord(area, hl::kRecvBufferSize), 1);
    // The record starts with value1, so it can be read from the first four bytes of the raw area.
    EXPECT_EQ(static_cast<int32_t>(hl::LoadU32(area)), 5678);
    EXPECT_EQ(m->ToRecord(area, sizeof(HcResDB2) - 1), 0) << "below the version-2 size";
    hl::DeleteMessage(m);
}

TEST_F(DataMessageTest, FromRecordCreatesThePayloadAndKeepsItOnFailure) {
    Message* m = hl::NewMessage(1, 20, -1);
    ASSERT_NE(m, nullptr);
    HcReqFAccess record = {};
    EXPECT_EQ(m->FromRecord(&record, 1000), 0);
    // The payload is created before the size is refused and is not taken back. It is empty, so
    // length and Size() still describe a bare header.
    EXPECT_NE(AsData(m)->GetPayload(), nullptr);
    EXPECT_EQ(m->Length(), 0u);
    EXPECT_EQ(m->Size(), 12u);
    ExpectFill(1, 1, "the payload stays with the message");
    hl::DeleteMessage(m);
}

// ------------------------------------------------------------ receiving

TEST_F(DataMessageTest, ResponseWithoutBodyIsCompleteAfterItsHeader) {
    // Both lengths announce no body: 0 is what a fresh message carries, and 12 counts the header
    // alone.
    for (uint32_t length : {0u, 12u}) {
        Bytes header = Header(2, 1, length, 55);
        Message* m = FeedLikeConnection(header);
        ASSERT_NE(m, nullptr) << "length " << length;
        EXPECT_EQ(m->Size(), 12u);
        EXPECT_EQ(AsData(m)->GetPayload(), nullptr);
        static HcResDB record;
        EXPECT_EQ(m->ToRecord(&record, sizeof record), 0);
        // A large area does not help either, since without a payload there is nothing to decode.
        EXPECT_EQ(m->ToRecord(hl::gBodyBuffer, 33792), 0);
        hl::FileInfo info;
        EXPECT_EQ(m->GetFileInfo(info), 0);
        ExpectFill(1, 0, "no payload without a body");
        hl::DeleteMessage(m);
    }
}

TEST_F(DataMessageTest, BodyIsStreamedInConnectionPiecesAndKeepsItsBytes) {
    // With the 8 bytes of section lengths this is more than 2048 payload bytes, so the body
    // arrives in at least three pieces and crosses the borders between them.
    const Bytes body = Body(3000);
    const Bytes fileInfo = payload_test::FileInfoSection(5001, "d", "f", "");
    const Bytes wire = DataWire(2, 31, 9, body, fileInfo);
    Message* m = FeedLikeConnection(wire);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Size(), wire.size());
    EXPECT_EQ(m->Length(), wire.size());
    const hl::Payload* p = AsData(m)->GetPayload();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->BodyLength(), 3000u);
    EXPECT_EQ(p->FileInfoLength(), fileInfo.size());
    // Content() starts at the body itself; the two section lengths in front of it on the wire are
    // not part of it.
    EXPECT_EQ(Bytes(p->Content(), p->Content() + 3000), body);
    EXPECT_EQ(PackWhole(*m), wire) << "packs back to the same bytes";
    ExpectFill(1, 1, "one payload");
    hl::DeleteMessage(m);
}

TEST_F(DataMessageTest, ResponseWithCodeWithoutKindIsRefusedAtItsFirstBodyPiece) {
    const Bytes wire = DataWire(2, 99, 1, Body(10), {});
    Message* m = hl::ParseMessage(wire.data(), 12);
    ASSERT_NE(m, nullptr) << "the header alone is taken";
    // Size() comes from the header alone and is right even for a code that can never take a body.
    EXPECT_EQ(m->Size(), wire.size());
    EXPECT_EQ(m->Unpack(wire.data() + 12, static_cast<uint32_t>(wire.size() - 12)), 0);
    ExpectFill(1, 0, "no payload was created");
    // A refused Unpack leaves the message with its caller, who has to delete it. ParseMessage on
    // the whole wire cleans up after itself and returns null.
    hl::DeleteMessage(m);
    EXPECT_EQ(hl::ParseMessage(wire.data(), static_cast<uint32_t>(wire.size())), nullptr);
}

// The section lengths of the first body piece must account for exactly the
// header's length; a payload that disagrees would leave the connection
// reading too few bytes (a "complete" message whose payload still lacks
// bytes) or too many.
struct AgreementCase {
    const char* what;
    // The agreement asked for is headerLength == 12 + 8 + bodyLength + fileInfoLength, so a body
    // of 10 without file info needs 30.
    uint32_t headerLength;
    uint32_t bodyLength;
    uint32_t fileInfoLength;
    uint32_t bytesGiven;  // payload bytes after the header
};

TEST_F(DataMessageTest, FirstBodyPieceMustAgreeWithTheHeaderLength) {
    // Most rows break the sum: 100 against 520, 1000 against 30, 30 against 36. Others agree and
    // are refused all the same: 20 and 26 because there is no body, 40020 because the content
    // cannot hold it, and 30 because the piece has 7 bytes, too few for both section lengths, or
    // 19, one too many. In the wrapping row 0xFFFFFFFF + 1 is 0 in 32 bits and would match a
    // header of 20, so the sum must not be trusted to 32 bits.
    const AgreementCase cases[] = {
        {"header shorter than the payload", 100, 500, 0, 88},
        {"header longer than the payload", 1000, 10, 0, 988},
        // The piece holds just the sections, so the payload itself is satisfied.
        {"header longer than the sections of a whole piece", 1000, 10, 0, 18},
        {"header counts no file-info section", 20 + 10, 10, 6, 18},
        {"no body, both lengths 0", 20, 0, 0, 8},
        {"no body but a file-info section", 26, 0, 6, 14},
        {"lengths that wrap in 32 bits", 20, 0xFFFFFFFFu, 1, 8},
        {"agreeing but beyond the content", 20 + 40000, 40000, 0, 1024},
        {"section header split", 30, 10, 0, 7},
        {"more bytes than the header announced", 30, 10, 0, 19},
    };
    for (const AgreementCase& c : cases) {
        Bytes payload(8 + 4096);
        // The body length comes first and the file-info length at offset 4. The rest stays zero,
        // since these cases turn on lengths and not on content.
        hl::StoreU32(payload.data(), c.bodyLength);
        hl::StoreU32(payload.data() + 4, c.fileInfoLength);
        // Cuts the payload to the bytes of this case; with 7 the second length lacks its last
        // byte.
        const Bytes rest(payload.begin(), payload.begin() + c.bytesGiven);
        const Bytes wire = Concat(Header(2, 1, c.headerLength, 3), rest);

        // The header is accepted in every case, because a disagreement can only show once the
        // section lengths are in.
        Message* m = hl::ParseMessage(wire.data(), 12);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->Unpack(rest.data(), c.bytesGiven), 0) << c.what;
        // A payload created for the first piece is given back as soon as that piece is refused,
        // while the message keeps its slot until it is deleted.
        ExpectFill(1, 0, std::string(c.what) + ": a refused piece holds no payload");
        hl::DeleteMessage(m);

        // The same bytes in a single call must end the same way, this time with the message slot
        // freed by ParseMessage.
        EXPECT_EQ(hl::ParseMessage(wire.data(), static_cast<uint32_t>(wire.size())), nullptr)
            << c.what;
        ExpectFill(0, 0, std::string(c.what) + ": after ParseMessage");
    }
}

TEST_F(DataMessageTest, PayloadPoolFullRefusesTheBodyAndLeavesBothPools) {
    // The log is emptied first, so the error text found below was written by this test.
    fake::PutFile("__reqlog.l0g", "");
    hl::TraceResetForTest();
    std::vector<hl::Payload*> held;
    while (hl::PayloadPool::InUse() < hl::PayloadPool::kSlots) {
        // Takes every slot that is left, so the Response below finds none for its body.
        held.push_back(hl::CreatePayload(2, 0));
    }
    const Bytes wire = DataWire(2, 1, 1, Body(10), {});
    EXPECT_EQ(hl::ParseMessage(wire.data(), static_cast<uint32_t>(wire.size())), nullptr);
    // The message got its slot before the payload failed, so the failing parse has to give that
    // slot back.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);
    EXPECT_EQ(hl::PayloadPool::InUse(), hl::PayloadPool::kSlots);
    EXPECT_NE(fake::FileText("__reqlog.l0g").find("Message Create Error"), std::string::npos);
    // The slots must be back before tear-down compares the fill.
    for (hl::Payload* p : held) hl::DestroyPayload(p);
    hl::TraceResetForTest();
}

// A payload created by Unpack that refuses a later piece stays with its
// message until the message is deleted; the connection deletes it at once.
TEST_F(DataMessageTest, LaterPieceBeyondThePayloadIsRefused) {
    const Bytes wire = DataWire(2, 1, 1, Body(20), {});
    // The message has 40 bytes: 12, the 8 of the section lengths and a body of 20. The first call
    // brings 30 of them and leaves 10 body bytes open.
    Message* m = hl::ParseMessage(wire.data(), 12 + 18);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Unpack(wire.data() + 30, 11), 0);
    // A refused piece does not move the stream: after 11 bytes were turned down, the 10 missing
    // ones still fit.
    EXPECT_EQ(m->Unpack(wire.data() + 30, 10), 1);
    hl::DeleteMessage(m);
}

// ------------------------------------------------------------ decoding

TEST_F(DataMessageTest, ToRecordRefusesSizesThatAreNeitherRecordSize) {
    const Bytes wire = DataWire(2, 1, 1, Body(10), {});
    Message* m = FeedLikeConnection(wire);
    ASSERT_NE(m, nullptr);
    static uint8_t area[33792];
    // 463 and 5287 are each one byte short of a record size of this response, 464 and 5288.
    for (uint32_t size : {0u, 400u, 463u, 5287u}) {
        EXPECT_EQ(m->ToRecord(area, size), 0) << "size " << size;
    }
    // A body of junk decodes under neither rule.
    EXPECT_EQ(m->ToRecord(area, 5288), 0);
    EXPECT_EQ(m->ToRecord(area, sizeof area), 0);
    hl::DeleteMessage(m);
}

// ------------------------------------------------------------ file info

// The wire form of a data message whose payload carries body and a
// file-info section that the payload itself built.
Bytes WireWithFile(uint16_t type, uint16_t code, const char* directory, const char* fileName,
                   const char* extra) {
    hl::Payload* p = hl::CreatePayload(type, 0);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {};
    // The body goes in first, as the file-info section follows it directly in the content.
    const Bytes body = Wire(Body(10), {});
    EXPECT_EQ(p->Unpack(body.data(), static_cast<uint32_t>(body.size())), 1);
    EXPECT_EQ(p->SetFileInfo(5001, directory, fileName, extra), 1);
    // Read only now, because SetFileInfo has made the payload longer.
    Bytes out(p->Size());
    p->Rewind();
    EXPECT_EQ(p->Pack(out.data(), static_cast<uint32_t>(out.size())), 1);
    hl::DestroyPayload(p);
    // The code goes into the header only. The payload is built the same way for each of them, so
    // cases can differ in nothing but type and code.
    return Concat(Header(type, code, static_cast<uint32_t>(12 + out.size()), 4), out);
}

struct FileCodeCase {
    uint16_t type;
    uint16_t code;
    int expected;
};

TEST_F(DataMessageTest, GetFileInfoReadsTheSectionOnlyForFileCodes) {
    // Every wire here carries a section, so a 0 is due to the code. Requests have files for 30 and
    // 40, responses for 3, 11, 31 and 40; the same code can differ by type, as 30 and 31 do.
    const FileCodeCase cases[] = {
        {1, 30, 1}, {1, 40, 1}, {1, 20, 0}, {1, 31, 0}, {1, 3, 0},  {2, 3, 1},
        {2, 11, 1}, {2, 31, 1}, {2, 40, 1}, {2, 30, 0}, {2, 20, 0}, {2, 1, 0},
    };
    for (const FileCodeCase& c : cases) {
        const Bytes wire = WireWithFile(c.type, c.code, "\\dir", "name.dat", "x");
        Message* m = FeedLikeConnection(wire);
        ASSERT_NE(m, nullptr) << c.type << "/" << c.code;
        hl::FileInfo info = {};
        EXPECT_EQ(m->GetFileInfo(info), c.expected) << c.type << "/" << c.code;
        if (c.expected == 1) {
            EXPECT_EQ(info.port, 5001);
            EXPECT_STREQ(info.directory, "\\dir");
            EXPECT_STREQ(info.fileName, "name.dat");
            // Compared by its known length of one, so the check does not count on a terminator.
            EXPECT_EQ(std::string(info.extra, 1), "x");
        }
        hl::DeleteMessage(m);
    }
}

TEST_F(DataMessageTest, GetFileInfoNeedsANamedFileAndAWellFormedSection) {
    struct Case {
        const char* what;
        Bytes wire;
        int expected;
    };
    // One text that is not empty is enough, even extra alone, and the file name may be missing.
    // The malformed section of three bytes is still received, since its length agrees with the
    // header; it fails only when it is read.
    const Case cases[] = {
        {"all texts empty", WireWithFile(2, 31, "", "", ""), 0},
        {"only extra", WireWithFile(2, 31, "", "", "e"), 1},
        {"only a directory", WireWithFile(2, 31, "d", "", ""), 1},
        {"no file-info section", DataWire(2, 31, 1, Body(10), {}), 0},
        {"malformed section", DataWire(2, 31, 1, Body(10), Bytes{2, 0, 0}), 0},
    };
    for (const Case& c : cases) {
        Message* m = FeedLikeConnection(c.wire);
        ASSERT_NE(m, nullptr) << c.what;
        hl::FileInfo info = {};
        EXPECT_EQ(m->GetFileInfo(info), c.expected) << c.what;
        hl::DeleteMessage(m);
    }
}

TEST_F(DataMessageTest, DropFileInfoShrinksTheMessageAndEndsTheFileTransfer) {
    const Bytes wire = WireWithFile(1, 30, "d", "name.dat", "");
    Message* m = FeedLikeConnection(wire);
    ASSERT_NE(m, nullptr);
    // Kept from before the call, because afterwards the payload no longer has the section.
    const uint32_t fileInfoLength = AsData(m)->GetPayload()->FileInfoLength();
    ASSERT_GT(fileInfoLength, 0u);
    const uint32_t before = m->Size();
    AsData(m)->DropFileInfo();
    // Only the section's content goes; the two section lengths stay on the wire, so their 8 bytes
    // still count.
    EXPECT_EQ(m->Size(), before - fileInfoLength);
    // The header length has to shrink as well, or the copy made below would carry a payload that
    // disagrees with its header.
    EXPECT_EQ(m->Length(), m->Size());
    hl::FileInfo info;
    EXPECT_EQ(m->GetFileInfo(info), 0);

    // A copy made now carries no section either.
    Message* copy = hl::CloneMessage(*m);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Size(), m->Size());
    EXPECT_EQ(copy->GetFileInfo(info), 0);
    hl::DeleteMessage(copy);
    hl::DeleteMessage(m);
}

TEST_F(DataMessageTest, DropFileInfoWithoutPayloadChangesNothing) {
    const Bytes header = Header(2, 31, 0, 1);
    Message* m = hl::ParseMessage(header.data(), 12);
    ASSERT_NE(m, nullptr);
    AsData(m)->DropFileInfo();
    // The length stays at the 0 that was received; it is not raised to 12.
    EXPECT_EQ(m->Length(), 0u);
    EXPECT_EQ(m->Size(), 12u);
    hl::DeleteMessage(m);
}

// ------------------------------------------------------------ copying

TEST_F(DataMessageTest, CloneOfARequestIsAnEqualCopyWithItsOwnPayload) {
    const Bytes body = Body(2500);
    const Bytes fileInfo = payload_test::FileInfoSection(5001, "d", "f.dat", "");
    const Bytes wire = DataWire(1, 30, 77, body, fileInfo);
    Message* m = FeedLikeConnection(wire);
    ASSERT_NE(m, nullptr);
    // The source gets an endpoint so that the port 0 found in the copy means something.
    m->SetEndpoint(hl::Endpoint{5001, 0x0A000105});

    Message* copy = hl::CloneMessage(*m);
    ASSERT_NE(copy, nullptr);
    ExpectFill(2, 2, "source and copy, each with a payload");
    EXPECT_STREQ(copy->Name(), "Request");
    EXPECT_EQ(copy->Type(), 1);
    EXPECT_EQ(copy->Code(), 30);
    EXPECT_EQ(copy->Sequence(), 77u);
    EXPECT_EQ(copy->Length(), m->Length());
    EXPECT_EQ(copy->Size(), m->Size());
    const hl::Payload* a = AsData(m)->GetPayload();
    const hl::Payload* b = AsData(copy)->GetPayload();
    ASSERT_NE(b, nullptr);
    // Two payloads are needed, since each message frees its own when it is deleted.
    EXPECT_NE(a, b);
    EXPECT_EQ(b->BodyLength(), a->BodyLength());
    EXPECT_EQ(b->FileInfoLength(), a->FileInfoLength());
    // Body and file info lie one after the other in the content, so one range covers both.
    const uint32_t n = a->BodyLength() + a->FileInfoLength();
    EXPECT_EQ(Bytes(b->Content(), b->Content() + n), Bytes(a->Content(), a->Content() + n));
    EXPECT_EQ(b->FilePort(), 0) << "the endpoint is not part of the wire form";
    EXPECT_EQ(PackWhole(*copy), wire);
    hl::DeleteMessage(copy);
    hl::DeleteMessage(m);
}

TEST_F(DataMessageTest, CloneOfARequestWithAnEmptyPayloadHasNone) {
    Message* m = hl::NewMessage(1, 1, 5);
    ASSERT_NE(m, nullptr);
    // Gives the source a payload with nothing in it, which the copy does not reproduce.
    m->SetEndpoint(hl::Endpoint{5001, 1});
    Message* copy = hl::CloneMessage(*m);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(AsData(copy)->GetPayload(), nullptr);
    EXPECT_EQ(copy->Size(), 12u);
    // An empty payload equals a missing one, and the answer must not depend on which side has it.
    EXPECT_EQ(m->Equals(*copy), 1);
    EXPECT_EQ(copy->Equals(*m), 1);
    hl::DeleteMessage(copy);
    hl::DeleteMessage(m);
}

TEST_F(DataMessageTest, EqualsComparesThePayloads) {
    const Bytes one = DataWire(2, 1, 1, Body(10), {});
    Bytes other = one;
    // Flips one bit in the last body byte. The lengths stay the same, so only a comparison of the
    // content can tell the messages apart.
    other.back() ^= 1;
    Message* a = FeedLikeConnection(one);
    Message* b = FeedLikeConnection(other);
    Message* c = FeedLikeConnection(one);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a->Equals(*b), 0);
    EXPECT_EQ(a->Equals(*c), 1);
    hl::DeleteMessage(a);
    hl::DeleteMessage(b);
    hl::DeleteMessage(c);
}

// ------------------------------------------------------------ Arrival

class DataArrivalTest : public DataMessageTest {
protected:
    void SetUp() override {
        DataMessageTest::SetUp();
        fake::PutFile("__reqlog.l0g", "");
        hl::TraceResetForTest();
    }
    void TearDown() override {
        hl::TraceResetForTest();
        // The base comes last, because it checks the pools once the test is over.
        DataMessageTest::TearDown();
    }
    // The lines after the version line, without their stamps.
    static std::vector<std::string> Lines() {
        const std::string text = fake::FileText("__reqlog.l0g");
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 2;
            const size_t tab = line.find('\t');
            // Drops the version line and anything without a stamp. The position of the tab is not
            // checked here.
            if (line.rfind("v", 0) == 0 || tab == std::string::npos) continue;
            lines.push_back(line.substr(tab + 1));
        }
        return lines;
    }
    RecordingListener listener;
};

TEST_F(DataArrivalTest, RequestAndResponseLogTheirLineAndCallTheirOperation) {
    struct Case {
        Bytes wire;
        const char* operation;
        const char* line;
    };
    // The Request has no body and the Response has one, so both forms reach arrival. The
    // Response's sequence is above the signed range and is logged as a negative number.
    const Case cases[] = {
        {Header(1, 30, 12, 77), "OnRequest", "Request Arrival\t[77][30][       0]"},
        {DataWire(2, 1, 2147483648u, Body(10), {}), "OnResponse",
         "Response Arrival\t[-2147483648][1][       0]"},
    };
    for (const Case& c : cases) {
        listener.calls.clear();
        fake::PutFile("__reqlog.l0g", "");
        hl::TraceResetForTest();
        Message* m = FeedLikeConnection(c.wire);
        ASSERT_NE(m, nullptr) << c.operation;
        // Nothing here deletes the message, yet tear-down expects both pools back at their
        // starting fill, so the listener has to give it back.
        m->Arrival(listener, nullptr);
        ASSERT_EQ(listener.calls.size(), 1u) << c.operation;
        EXPECT_EQ(listener.calls[0].operation, c.operation);
        EXPECT_EQ(listener.calls[0].message, m);
        EXPECT_EQ(Lines(), std::vector<std::string>{c.line}) << c.operation;
    }
}

}  // namespace
