/*
 * Turns control messages into bytes and back, compares them, and passes arrivals to the listener
 * callback for their type. Pack and Unpack work piece by piece, with streamPos_ carrying the
 * position between calls: at -1 the header is still due, after that the body. Equals runs the base
 * comparison first and looks at the body only when that succeeds. Each Arrival here writes its
 * trace line before the callback and does not touch the message afterwards.
 */
#include "protocol/control_messages.h"

#include "diag/trace_log.h"
#include "platform/byte_io.h"

namespace hl {

// ------------------------------------------------------- header only

const char* Cancel::Name() const {
    return "Cancel";
}
void Cancel::Arrival(ExchangeListener& listener, Connection* connection) {
    TraceArrival("Cancel Arrival\t[%d][%d][%8x]\r\n", connection);
    listener.OnCancel(connection, this);
}

const char* Query::Name() const {
    return "Query";
}
void Query::Arrival(ExchangeListener& listener, Connection* connection) {
    TraceArrival("Query Arrival\t[%d][%d][%8x]\r\n", connection);
    listener.OnQuery(connection, this);
}

const char* Timeout::Name() const {
    return "Timeout";
}
void Timeout::Arrival(ExchangeListener& listener, Connection* connection) {
    TraceArrival("Timeout Arrival\t[%d][%d][%8x]\r\n", connection);
    listener.OnTimeout(connection, this);
}

const char* Retransmit::Name() const {
    return "Retransmit";
}
void Retransmit::Arrival(ExchangeListener& listener, Connection* connection) {
    TraceArrival("Retransmit Arrival\t[%d][%d][%8x]\r\n", connection);
    listener.OnRetransmit(connection, this);
}

// ------------------------------------------------------------ Answer

const char* Answer::Name() const {
    return "Answer";
}

// The whole body is rebuilt from answer_ on every call and PackStreamed takes the piece that is
// due, so answer_ must stay the same until the last piece is out.
int Answer::Pack(uint8_t* buf, uint32_t len) {
    uint8_t body[kBodySize];
    StoreU32(body, static_cast<uint32_t>(answer_));
    return PackStreamed(buf, len, body, kBodySize);
}

int Answer::Unpack(const uint8_t* buf, uint32_t len) {
    uint8_t body[kBodySize];
    // A piece may bring only some of the four bytes, so the body starts from what answer_ already
    // holds. If 2 bytes come and then 2 more, the first two survive only through this line. Until
    // the last piece answer_ is a mixture, and a return of 1 does not mean it is complete.
    StoreU32(body, static_cast<uint32_t>(answer_));
    if (!UnpackStreamed(buf, len, body, kBodySize)) return 0;
    answer_ = static_cast<int32_t>(LoadU32(body));
    return 1;
}

int Answer::Equals(const Message& other) const {
    if (!Message::Equals(other)) return 0;
    return answer_ == static_cast<const Answer&>(other).answer_ ? 1 : 0;
}

void Answer::Arrival(ExchangeListener& listener, Connection* connection) {
    // The answer comes before the three usual values, so the arguments are spelled out here
    // instead of going through TraceArrival.
    HL_TRACE("Answer Arrival(%d)\t[%d][%d][%8x]\r\n", answer_, static_cast<int32_t>(sequence_),
             static_cast<int32_t>(code_), OwnAddressOf(connection));
    listener.OnAnswer(connection, this);
}

// ------------------------------------------------------------ Result

const char* Result::Name() const {
    return "Result";
}

// Leaves out result_, which Equals compares on its own before it asks for these bytes.
void Result::TailBytes(uint8_t out[12]) const {
    StoreU32(out, requestCode_);
    StoreU32(out + 4, static_cast<uint32_t>(error_));
    StoreU32(out + 8, static_cast<uint32_t>(detail_));
}

int Result::Pack(uint8_t* buf, uint32_t len) {
    if (!PackHeaderFirst(buf, len)) return 0;
    // Only the header went out in this call; the body follows in a later one.
    if (len == 0) return 1;
    // With streamPos_ at 0 only a 16-byte piece passes. Once it is 16 the difference is 0, so
    // further bytes are refused.
    if (streamPos_ < 0 || len != kBodySize - static_cast<uint32_t>(streamPos_)) return 0;
    ByteWriter out(buf, len);
    out.U32(static_cast<uint32_t>(result_));
    out.U32(requestCode_);
    out.U32(static_cast<uint32_t>(error_));
    out.U32(static_cast<uint32_t>(detail_));
    streamPos_ = kBodySize;
    return 1;
}

int Result::Unpack(const uint8_t* buf, uint32_t len) {
    if (!UnpackHeaderFirst(buf, len)) return 0;
    if (len == 0) return 1;
    // Checked before the first read, so a piece of the wrong length leaves all four fields as they
    // were.
    if (streamPos_ < 0 || len != kBodySize - static_cast<uint32_t>(streamPos_)) return 0;
    ByteReader in(buf, len);
    result_ = static_cast<int32_t>(in.U32());
    requestCode_ = in.U32();
    error_ = static_cast<int32_t>(in.U32());
    detail_ = static_cast<int32_t>(in.U32());
    streamPos_ = kBodySize;
    return 1;
}

int Result::Equals(const Message& other) const {
    if (!Message::Equals(other)) return 0;
    const Result& that = static_cast<const Result&>(other);
    if (result_ != that.result_) return 0;
    uint8_t mine[12];
    uint8_t theirs[12];
    TailBytes(mine);
    that.TailBytes(theirs);
    return qxMemCmp(mine, theirs, sizeof mine) == 0 ? 1 : 0;
}

void Result::Arrival(ExchangeListener& listener, Connection* connection) {
    HL_TRACE("Result Arrival(%d,err=%d)\t[%d][%d][%8x]\r\n", result_, error_,
             static_cast<int32_t>(sequence_), static_cast<int32_t>(code_),
             OwnAddressOf(connection));
    listener.OnResult(connection, this);
}

// ------------------------------------------------------- TimeSetting

const char* TimeSetting::Name() const {
    return "TimeSetting";
}

// Two bytes of year and six single bytes make up the 8. The casts keep the bit pattern: a month of
// -1 travels as 0xFF and Unpack reads it back as -1.
void TimeSetting::BodyBytes(uint8_t out[kBodySize]) const {
    ByteWriter w(out, kBodySize);
    w.U16(static_cast<uint16_t>(year_));
    w.U8(static_cast<uint8_t>(month_));
    w.U8(static_cast<uint8_t>(day_));
    w.U8(static_cast<uint8_t>(hour_));
    w.U8(static_cast<uint8_t>(minute_));
    w.U8(static_cast<uint8_t>(second_));
    w.U8(spare_);
}

int TimeSetting::Pack(uint8_t* buf, uint32_t len) {
    // Read before PackHeaderFirst, which may move streamPos_. A call for the header alone
    // succeeds, while a later empty call fails the length check, as 0 is not 8.
    const bool headerDue = streamPos_ == -1;
    if (!PackHeaderFirst(buf, len)) return 0;
    if (headerDue && len == 0) return 1;
    // The body does not move streamPos: it may be packed again and again.
    if (len != kBodySize) return 0;
    BodyBytes(buf);
    return 1;
}

int TimeSetting::Unpack(const uint8_t* buf, uint32_t len) {
    const bool headerDue = streamPos_ == -1;
    if (!UnpackHeaderFirst(buf, len)) return 0;
    if (headerDue && len == 0) return 1;
    if (len != kBodySize) return 0;
    ByteReader in(buf, len);
    year_ = static_cast<int16_t>(in.U16());
    month_ = static_cast<int8_t>(in.U8());
    day_ = static_cast<int8_t>(in.U8());
    hour_ = static_cast<int8_t>(in.U8());
    minute_ = static_cast<int8_t>(in.U8());
    second_ = static_cast<int8_t>(in.U8());
    spare_ = in.U8();
    return 1;
}

// Compares the bytes as they travel, so spare_ counts too: equal dates and times still differ when
// one spare byte is 0 and the other 1.
int TimeSetting::Equals(const Message& other) const {
    if (!Message::Equals(other)) return 0;
    uint8_t mine[kBodySize];
    uint8_t theirs[kBodySize];
    BodyBytes(mine);
    static_cast<const TimeSetting&>(other).BodyBytes(theirs);
    return qxMemCmp(mine, theirs, kBodySize) == 0 ? 1 : 0;
}

void TimeSetting::Arrival(ExchangeListener& listener, Connection* connection) {
    TraceArrival("TimeSetting Arrival\t[%d][%d][%8x]\r\n", connection);
    listener.OnTimeSetting(connection, this);
}

// Values go out without a range check: a received month of 13 comes out as 13.
void TimeSetting::GetDateTime(QxDate* date, QxTime* time) const {
    date->year = year_;
    date->month = month_;
    date->day = day_;
    time->hour = hour_;
    time->minute = minute_;
    time->second = second_;
}

// spare_ is left alone, so a received message keeps its spare byte when its date is replaced.
void TimeSetting::SetDateTime(const QxDate& date, const QxTime& time) {
    year_ = date.year;
    month_ = date.month;
    day_ = date.day;
    hour_ = time.hour;
    minute_ = time.minute;
    second_ = time.second;
}

// -------------------------------------------------------------- Test

const char* Test::Name() const {
    return "Test";
}

int Test::Pack(uint8_t* buf, uint32_t len) {
    return PackStreamed(buf, len, reinterpret_cast<const uint8_t*>(text_), kBodySize);
}

int Test::Unpack(const uint8_t* buf, uint32_t len) {
    return UnpackStreamed(buf, len, reinterpret_cast<uint8_t*>(text_), kBodySize);
}

int Test::Equals(const Message& other) const {
    if (!Message::Equals(other)) return 0;
    const char* theirs = static_cast<const Test&>(other).text_;
    // qxStrCmp needs a terminator in both texts, so both are searched first, each within its own
    // body.
    if (TextEnds(text_) && TextEnds(theirs)) return qxStrCmp(text_, theirs) == 0 ? 1 : 0;
    // A received body need not hold a terminator: compare as text, but never
    // past the body's end.
    for (uint32_t i = 0; i < kBodySize; ++i) {
        if (text_[i] != theirs[i]) return 0;
        // Equal up to a shared terminator is enough; bytes behind it do not count.
        if (text_[i] == '\0') return 1;
    }
    // All 20000 characters match and neither text has a terminator.
    return 1;
}

bool Test::TextEnds(const char* text) {
    for (uint32_t i = 0; i < kBodySize; ++i) {
        if (text[i] == '\0') return true;
    }
    return false;
}

}  // namespace hl
