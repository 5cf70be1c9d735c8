/*
 * Drives the fixed-layout messages, types 3 to 9 and the large Test message, through packing,
 * unpacking, comparison and arrival, and checks them against byte strings put together by hand.
 * Tables of piece lengths state what each class accepts, and a runner plays a row on one message
 * and stops at the first refusal, so a row's results end there. The arrival tests read back a
 * trace log held in a fake file, which has to be emptied and reset before a case so that the lines
 * found belong to that case.
 */
#include "protocol/control_messages.h"
#include "case_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/trace_log.h"
#include "message_test_support.h"
#include "recording_listener.h"

namespace {

using hl::Message;
using Bytes = std::vector<uint8_t>;

// Low byte first: 1000 is 0x3E8 and becomes E8 03 00 00. The vector is sized before the store
// because StoreU32 writes through the raw pointer.
Bytes Le32(uint32_t v) {
    Bytes b(4);
    hl::StoreU32(b.data(), v);
    return b;
}

// ------------------------------------------------------------ packing

TEST_F(MessageTest, ResultReplyPacksTo28Bytes) {
    Message* request = hl::NewMessage(5, 11, 0x01020304);
    ASSERT_NE(request, nullptr);
    // The reply takes its code 11 and its sequence from the request; only the type 3 is given
    // here.
    auto* result = static_cast<hl::Result*>(hl::NewReply(3, *request));
    ASSERT_NE(result, nullptr);
    result->SetResultValue(1000);
    // Length 28 is the 12 header bytes plus four 32-bit fields. Only the first field is set so
    // far, so the other 12 bytes must be zero.
    Bytes expected = Concat(Header(3, 11, 28, 0x01020304), Concat(Le32(1000), Bytes(12)));
    EXPECT_EQ(PackWhole(*result), expected);

    result->SetResultValue(1001);
    result->SetRequestCode(11);
    result->SetError(-2049);
    result->SetDetail(10259);
    // Raw bytes, so this check does not lean on Header or Le32. After the header come the value
    // 1001 (E9 03), the request code 11, the error -2049 (0xFFFFF7FF, low byte first) and the
    // detail 10259 (0x2813).
    expected = {3, 0, 11, 0, 28, 0, 0,    0,    4,    3,    2,    1,    0xE9, 0x03,
                0, 0, 11, 0, 0,  0, 0xFF, 0xF7, 0xFF, 0xFF, 0x13, 0x28, 0,    0};
    EXPECT_EQ(PackWhole(*result), expected);
    hl::DeleteMessage(result);
    hl::DeleteMessage(request);
}

TEST_F(MessageTest, NewTimeSettingPacksA12ByteLengthAndAZeroBody) {
    Message* ts = hl::NewMessage(9, 0, 500);
    ASSERT_NE(ts, nullptr);
    // 20 bytes go out although the length field says 12, so the size of this message cannot be
    // taken from its header.
    EXPECT_EQ(PackWhole(*ts), Concat(Header(9, 0, 12, 500), Bytes(8)));
    hl::DeleteMessage(ts);
}

TEST_F(MessageTest, HeaderOnlyPackWritesTwelveBytesAndLeavesTheRest) {
    Message* q = hl::NewMessage(5, 2, 9);
    ASSERT_NE(q, nullptr);
    // The 0xAA filler makes a stray write visible, both after the refused call and behind the 12
    // bytes of the accepted one.
    Bytes buf(16, 0xAA);
    EXPECT_EQ(q->Pack(buf.data(), 11), 0);
    EXPECT_EQ(buf, Bytes(16, 0xAA)) << "a refused header writes nothing";
    EXPECT_EQ(q->Pack(buf.data(), 16), 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 12), Header(5, 2, 12, 9));
    EXPECT_EQ(Bytes(buf.begin() + 12, buf.end()), Bytes(4, 0xAA));
    // Still -1 after a successful pack: a header-only message keeps no position between calls.
    EXPECT_EQ(q->StreamPos(), -1);
    hl::DeleteMessage(q);
}

// Pack pieces in turn until one is refused; the results of the calls made.
std::vector<int> PackPieces(Message& m, const std::vector<uint32_t>& pieces) {
    std::vector<int> results;
    // Each piece is written to the start of the same buffer, so only the return values mean
    // something here. A piece in the table may not exceed 64 bytes.
    Bytes buf(64);
    // Puts the stream at its start, so the first length has to cover the 12 header bytes.
    m.Rewind();
    for (uint32_t len : pieces) {
        results.push_back(m.Pack(buf.data(), len));
        if (results.back() == 0) break;
    }
    return results;
}

struct PackCase {
    const char* what;
    uint16_t type;
    std::vector<uint32_t> pieces;
    std::vector<int> results;
};

class PackPieceTest : public MessageTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackPieceTest, FollowsTheClassRule) {
    const PackCase& c = GetParam();
    Message* m = hl::NewMessage(c.type, 0, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(PackPieces(*m, c.pieces), c.results) << c.what;
    hl::DeleteMessage(m);
}

// Three body rules show in the rows. Result takes its 16 body bytes as one unit, with the header
// (28) or after it (12, 16), and then only an empty piece. Answer counts bytes: 13 is the header
// and one body byte, 3 more complete the four, and a fifth is refused. TimeSetting keeps no count:
// 8 bytes are accepted again and again, while an empty body piece or 7 bytes (19 less the header)
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Pieces, PackPieceTest,
    ::testing::Values(PackCase{"result whole", 3, {28, 0}, {1, 1}},
                      PackCase{"result header then body", 3, {12, 16, 0}, {1, 1, 1}},
                      PackCase{"result split body", 3, {12, 10}, {1, 0}},
                      PackCase{"result after its body", 3, {28, 1}, {1, 0}},
                      PackCase{"short header", 3, {11}, {0}},
                      PackCase{"answer in pieces", 6, {13, 0, 3, 1}, {1, 1, 1, 0}},
                      PackCase{"answer too long", 6, {17}, {0}},
                      PackCase{"timesetting again", 9, {20, 8, 8}, {1, 1, 1}},
                      PackCase{"timesetting empty after header", 9, {12, 0}, {1, 0}},
                      PackCase{"timesetting short body", 9, {19}, {0}}),
    CaseByIndex());

// ----------------------------------------------------------- unpacking

struct UnpackCase {
    const char* what;
    uint16_t type;
    // The pieces are cut from here one after another, so it must hold at least their sum.
    Bytes wire;
    std::vector<uint32_t> pieces;
    // One entry for each call made, so it can be shorter than pieces: 12, 10, 6 gives 1, 0 and the
    // 6 is not tried.
    std::vector<int> results;
};

class UnpackPieceTest : public MessageTest, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(UnpackPieceTest, FollowsTheClassRule) {
    const UnpackCase& c = GetParam();
    Message* m = hl::NewMessage(c.type, 0, 1);
    ASSERT_NE(m, nullptr);
    std::vector<int> results;
    uint32_t at = 0;
    for (uint32_t len : c.pieces) {
        // Stops a row that asks for more bytes than its wire holds before Unpack can read past the
        // vector.
        ASSERT_LE(at + len, c.wire.size());
        results.push_back(m->Unpack(c.wire.data() + at, len));
        at += len;
        if (results.back() == 0) break;
    }
    EXPECT_EQ(results, c.results) << c.what;
    hl::DeleteMessage(m);
}

const Bytes kResult28 = Concat(Header(3, 0, 28, 1), Bytes(16, 1));
// One byte longer than its header's 16, so that there is a fifth body byte to offer and see
// refused.
const Bytes kAnswer17 = Concat(Header(6, 0, 16, 1), Bytes{1, 2, 3, 4, 5});
// Room for the header and two 8-byte bodies, which lets a row send the body twice.
const Bytes kTime28 = Concat(Header(9, 0, 12, 1), Bytes(16, 7));

// The body rules are those of packing. Cancel has no body: it accepts 16 bytes under a header that
// claims 99, but 11 bytes are too few for the header itself.
INSTANTIATE_TEST_SUITE_P(
    Pieces, UnpackPieceTest,
    ::testing::Values(
        UnpackCase{"result whole", 3, kResult28, {28}, {1}},
        UnpackCase{"result 12 then 10 and 6", 3, kResult28, {12, 10, 6}, {1, 0}},
        UnpackCase{"result 12, 16, empty", 3, kResult28, {12, 16, 0}, {1, 1, 1}},
        UnpackCase{"result short header", 3, kResult28, {11}, {0}},
        UnpackCase{"answer 1 + 3, then a fifth byte", 6, kAnswer17, {12, 1, 3, 1}, {1, 1, 1, 0}},
        UnpackCase{"answer empty pieces", 6, kAnswer17, {12, 0, 4, 0}, {1, 1, 1, 1}},
        UnpackCase{"answer body past its end", 6, kAnswer17, {17}, {0}},
        UnpackCase{"timesetting again and again", 9, kTime28, {12, 8, 8}, {1, 1, 1}},
        UnpackCase{"timesetting empty after header", 9, kTime28, {12, 0}, {1, 0}},
        UnpackCase{"timesetting 7 bytes", 9, kTime28, {12, 7}, {1, 0}},
        UnpackCase{"timesetting 9 bytes", 9, kTime28, {21}, {0}},
        UnpackCase{"cancel ignores the rest", 4, Concat(Header(4, 0, 99, 1), Bytes(4)), {16}, {1}},
        UnpackCase{"cancel short", 4, Header(4, 0, 12, 1), {11}, {0}}),
    CaseByIndex());

TEST_F(MessageTest, ResultUnpackReadsEveryField) {
    // The four fields hold different values, so a field read from a wrong offset shows up. -404
    // travels as its two's complement and must come back negative.
    Bytes wire = Concat(Header(3, 7, 28, 55),
                        Concat(Concat(Le32(1000), Le32(7)), Concat(Le32(-404), Le32(3))));
    Message* m = hl::ParseMessage(wire.data(), 28);
    ASSERT_NE(m, nullptr);
    // The cast is unchecked; it holds because type 3 in the header makes ParseMessage create a
    // Result.
    auto* r = static_cast<hl::Result*>(m);
    EXPECT_EQ(r->ResultValue(), 1000);
    EXPECT_EQ(r->RequestCode(), 7u);
    EXPECT_EQ(r->Error(), -404);
    EXPECT_EQ(r->Detail(), 3);
    EXPECT_EQ(r->Size(), 28u);
    hl::DeleteMessage(m);
}

TEST_F(MessageTest, ReceivedTimeSettingCarriesTheDateAndTime) {
    // The year is a 16-bit value, low byte first: E3 07 is 0x07E3, or 2019. Month, day, hour,
    // minute and second take one byte each, and the eighth byte is spare.
    Bytes wire = Concat(Header(9, 0, 12, 5), Bytes{0xE3, 0x07, 9, 28, 10, 56, 49, 0});
    Message* m = hl::ParseMessage(wire.data(), 20);
    ASSERT_NE(m, nullptr);
    QxDate d{};
    QxTime t{};
    static_cast<hl::TimeSetting*>(m)->GetDateTime(&d, &t);
    EXPECT_EQ(d.year, 2019);
    EXPECT_EQ(d.month, 9);
    EXPECT_EQ(d.day, 28);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 56);
    EXPECT_EQ(t.second, 49);
    EXPECT_EQ(m->Size(), 20u) << "the length field does not matter";
    hl::DeleteMessage(m);
}

TEST_F(MessageTest, ReceivedAnswerAndResultAreAsLongAsTheirHeaderSays) {
    Bytes answer = Concat(Header(6, 0, 16, 1), Le32(static_cast<uint32_t>(-1)));
    Message* a = hl::ParseMessage(answer.data(), 16);
    ASSERT_NE(a, nullptr);
    // The four body bytes are all 0xFF and are read as a signed number.
    EXPECT_EQ(static_cast<hl::Answer*>(a)->AnswerValue(), -1);
    hl::DeleteMessage(a);

    // A length of 12 makes the message complete after its header, body zero.
    Bytes result = Header(3, 0, 12, 1);
    Message* r = hl::ParseMessage(result.data(), 12);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Size(), 12u);
    EXPECT_EQ(static_cast<hl::Result*>(r)->ResultValue(), 0);
    hl::DeleteMessage(r);
}

TEST_F(MessageTest, UnpackHeaderRefusesAnotherTypeAndChangesNothing) {
    Message* answer = hl::NewMessage(6, 4, 8);
    ASSERT_NE(answer, nullptr);
    // Type, code, length and sequence all differ from the Answer's own, so a refusal that had
    // already copied one of them would be seen below.
    Bytes h = Header(3, 9, 28, 99);
    EXPECT_EQ(answer->UnpackHeader(h.data(), 12), 0);
    EXPECT_EQ(answer->Unpack(h.data(), 12), 0);
    EXPECT_EQ(answer->Code(), 4);
    EXPECT_EQ(answer->Sequence(), 8u);
    EXPECT_EQ(answer->Length(), 16u);
    EXPECT_EQ(answer->StreamPos(), -1);
    hl::DeleteMessage(answer);
}

// -------------------------------------------------------------- Equals

TEST_F(MessageTest, EqualsComparesHeaderAndBody) {
    // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; the loop
    // checks for null before it uses the messages.
    auto parse = [](const Bytes& wire) {
        Message* m = hl::ParseMessage(wire.data(), static_cast<uint32_t>(wire.size()));
        EXPECT_NE(m, nullptr);
        return m;
    };
    struct Case {
        const char* what;
        Bytes a;
        Bytes b;
        int equal;
    };
    const Bytes ts = Concat(Header(9, 0, 12, 5), Bytes{0xE3, 0x07, 9, 28, 10, 56, 49, 0});
    Bytes tsSpare = ts;
    // Offset 19 is 12 + 7, the last body byte. It carries no part of the date or time, yet it
    // counts in the comparison.
    tsSpare[19] = 1;
    const Bytes result = Concat(Header(3, 0, 28, 5), Bytes(16));
    Bytes resultDetail = result;
    // Offset 24 is 12 + 12, the low byte of the fourth field.
    resultDetail[24] = 1;
    Bytes resultLength = result;
    // Offset 4 is the low byte of the length. With 12 there the message ends after its header and
    // its body reads as zero, just like the full one, so only the length can set the two apart.
    resultLength[4] = 12;
    resultLength.resize(12);
    // The last row shows the exception: for Cancel the length field is left out of the comparison,
    // so 12 and 40 are equal.
    const Case cases[] = {
        {"same timesetting", ts, ts, 1},
        {"timesetting spare byte", ts, tsSpare, 0},
        {"result detail", result, resultDetail, 0},
        {"result size", result, resultLength, 0},
        {"answer value", Concat(Header(6, 0, 16, 5), Le32(1)), Concat(Header(6, 0, 16, 5), Le32(2)),
         0},
        {"sequence", Header(4, 0, 12, 5), Header(4, 0, 12, 6), 0},
        {"code", Header(4, 1, 12, 5), Header(4, 2, 12, 5), 0},
        {"cancel length field", Header(4, 0, 12, 5), Header(4, 0, 40, 5), 1},
    };
    for (const Case& c : cases) {
        Message* a = parse(c.a);
        Message* b = parse(c.b);
        ASSERT_TRUE(a && b) << c.what;
        EXPECT_EQ(a->Equals(*b), c.equal) << c.what;
        hl::DeleteMessage(a);
        hl::DeleteMessage(b);
    }
}

// ------------------------------------------------------------- Arrival

// Arrival lines go to the trace log of the fake terminal.
class ArrivalTest : public MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        // The file is emptied before the trace state is reset, so that logging starts afresh on an
        // empty file.
        fake::PutFile("__reqlog.l0g", "");
        hl::TraceResetForTest();
    }
    void TearDown() override {
        hl::TraceResetForTest();
        MessageTest::TearDown();
    }
    // The log after its header line, with each line's stamp removed.
    static std::vector<std::string> Lines() {
        std::string text = fake::FileText("__reqlog.l0g");
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            // A last line without a line end runs to the end of the text; the step of two then
            // passes the end and stops the loop.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 2;
            if (line == "v1.0.1.0") continue;
            size_t tab = line.find('\t');
            EXPECT_EQ(tab, 7u) << "stamp [nnnnn] then a tab: " << line;
            // Cuts at the first tab only; the second one, after the word Arrival, stays in the
            // line. Without a tab, npos + 1 is 0 and the whole line is kept, after the check above
            // has failed.
            lines.push_back(line.substr(tab + 1));
        }
        return lines;
    }
    RecordingListener listener;
};

struct ArrivalCase {
    Bytes wire;
    const char* operation;
    const char* line;  // without the stamp and line end; "" for none
};

TEST_F(ArrivalTest, EachClassLogsItsLineAndCallsItsOperation) {
    // The brackets hold the sequence, the code and a padded number. The sequence is printed as
    // signed, so 2147483648 appears as -2147483648. Answer adds its value to the text, and Result
    // its value and error.
    const ArrivalCase cases[] = {
        {Header(4, 11, 12, 77), "OnCancel", "Cancel Arrival\t[77][11][       0]"},
        {Header(5, 11, 12, 77), "OnQuery", "Query Arrival\t[77][11][       0]"},
        {Header(7, 11, 12, 77), "OnTimeout", "Timeout Arrival\t[77][11][       0]"},
        {Header(8, 11, 12, 77), "OnRetransmit", "Retransmit Arrival\t[77][11][       0]"},
        {Concat(Header(9, 0, 12, 3), Bytes(8)), "OnTimeSetting",
         "TimeSetting Arrival\t[3][0][       0]"},
        {Concat(Header(6, 40, 16, 77), Le32(static_cast<uint32_t>(-1))), "OnAnswer",
         "Answer Arrival(-1)\t[77][40][       0]"},
        {Concat(Header(3, 1, 28, 2147483648u),
                Concat(Le32(1000), Concat(Le32(1), Concat(Le32(-404), Le32(0))))),
         "OnResult", "Result Arrival(1000,err=-404)\t[-2147483648][1][       0]"},
    };
    for (const ArrivalCase& c : cases) {
        // The cases share one fixture, so calls, log and trace state are all cleared for each of
        // them.
        listener.calls.clear();
        fake::PutFile("__reqlog.l0g", "");
        hl::TraceResetForTest();
        Message* m = hl::ParseMessage(c.wire.data(), static_cast<uint32_t>(c.wire.size()));
        ASSERT_NE(m, nullptr) << c.operation;
        m->Arrival(listener, nullptr);
        ASSERT_EQ(listener.calls.size(), 1u) << c.operation;
        EXPECT_EQ(listener.calls[0].operation, c.operation);
        // Only the address is compared, because after Arrival the listener is in charge of the
        // message and the test does not delete it.
        EXPECT_EQ(listener.calls[0].message, m);
        EXPECT_EQ(listener.calls[0].connection, nullptr);
        EXPECT_EQ(Lines(), std::vector<std::string>{c.line}) << c.operation;
    }
}

// A class that keeps the base arrival.
class PlainMessage : public Message {
public:
    // It has the type number of Cancel but not its class, which shows that the arrival follows the
    // object's class and not its type field.
    PlainMessage() : Message(hl::kTypeCancel) {}
};

TEST_F(ArrivalTest, BaseArrivalCallsOnOtherWithoutALine) {
    PlainMessage plain;
    // The message lives on the stack, so the listener must not delete it.
    listener.keepMessages = true;
    plain.Arrival(listener, nullptr);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].operation, "OnOther");
    EXPECT_EQ(listener.calls[0].message, &plain);
    EXPECT_STREQ(plain.Name(), "Base");
    EXPECT_TRUE(Lines().empty());
}

// ---------------------------------------------------------------- Test

// Test never lives in the pool; a static one shows its own rules.
hl::Test gTestA;
// gTestB receives the body below while gTestA stays as constructed, which gives an unequal pair.
hl::Test gTestB;

TEST_F(ArrivalTest, TestStreamsItsBodyAndArrivesAsOther) {
    EXPECT_STREQ(gTestA.Name(), "Test");
    EXPECT_EQ(gTestA.Size(), 20012u);
    // The length field says 12 although 20000 body bytes follow; this class does not go by it.
    Bytes wire = Concat(Header(32767, 0, 12, 0), Bytes(20000, 'x'));
    // A static message keeps its stream position, so a repeated run in the same process would
    // otherwise start past the body.
    gTestB.Rewind();
    // The first piece is the header and 988 body bytes; the 19012 bytes of the second bring the
    // total to exactly 20012.
    EXPECT_EQ(gTestB.Unpack(wire.data(), 1000), 1);
    EXPECT_EQ(gTestB.Unpack(wire.data() + 1000, 19012), 1);
    EXPECT_EQ(gTestB.Unpack(wire.data(), 1), 0) << "past the body";
    // The received text has no terminator; comparing stays inside the body.
    EXPECT_EQ(gTestB.Equals(gTestB), 1);
    EXPECT_EQ(gTestA.Equals(gTestB), 0);

    listener.keepMessages = true;
    gTestA.Arrival(listener, nullptr);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].operation, "OnOther");
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
