// Control messages: they steer an exchange and carry no request or response
// record. Cancel, Query, Timeout and Retransmit are a header alone; Answer
// and Result have small fixed bodies; TimeSetting carries a date and time;
// Test is defined but never created (its body does not fit a pool slot).
#ifndef HOSTLINK_PROTOCOL_CONTROL_MESSAGES_H
#define HOSTLINK_PROTOCOL_CONTROL_MESSAGES_H

#include <stdint.h>

#include "platform/qx.h"
#include "protocol/message.h"

namespace hl {

class Cancel : public Message {
public:
    Cancel() : Message(kTypeCancel) {}
    const char* Name() const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;
};

class Query : public Message {
public:
    Query() : Message(kTypeQuery) {}
    const char* Name() const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;
};

class Timeout : public Message {
public:
    Timeout() : Message(kTypeTimeout) {}
    const char* Name() const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;
};

class Retransmit : public Message {
public:
    Retransmit() : Message(kTypeRetransmit) {}
    const char* Name() const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;
};

// The host's reply to a Query. Its 4-byte body may come in any pieces.
class Answer : public Message {
public:
    static constexpr uint32_t kBodySize = 4;

    Answer() : Message(kTypeAnswer) { length_ = kHeaderSize + kBodySize; }
    const char* Name() const override;
    // As long as the header says.
    uint32_t Size() const override { return length_; }
    [[nodiscard]] int Pack(uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Unpack(const uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Equals(const Message& other) const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;

    int32_t AnswerValue() const { return answer_; }
    void SetAnswerValue(int32_t value) { answer_ = value; }

private:
    int32_t answer_ = 0;
};

// A verdict on an exchange. Its 16-byte body comes in one piece.
class Result : public Message {
public:
    static constexpr uint32_t kBodySize = 16;

    Result() : Message(kTypeResult) { length_ = kHeaderSize + kBodySize; }
    const char* Name() const override;
    // As long as the header says.
    uint32_t Size() const override { return length_; }
    [[nodiscard]] int Pack(uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Unpack(const uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Equals(const Message& other) const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;

    int32_t ResultValue() const { return result_; }
    uint32_t RequestCode() const { return requestCode_; }
    int32_t Error() const { return error_; }
    int32_t Detail() const { return detail_; }
    void SetResultValue(int32_t value) { result_ = value; }
    void SetRequestCode(uint16_t code) { requestCode_ = code; }
    void SetError(int32_t value) { error_ = value; }
    void SetDetail(int32_t value) { detail_ = value; }

private:
    // requestCode, error and detail as they travel.
    void TailBytes(uint8_t out[12]) const;

    int32_t result_ = 0;
    uint32_t requestCode_ = 0;
    int32_t error_ = 0;
    int32_t detail_ = 0;
};

// A date and time. The body is 8 bytes in one piece, and every later piece of
// exactly 8 bytes is taken as the body again. The header's length field says
// 12 although the body follows.
class TimeSetting : public Message {
public:
    static constexpr uint32_t kBodySize = 8;

    TimeSetting() : Message(kTypeTimeSetting) {}
    const char* Name() const override;
    uint32_t Size() const override { return kHeaderSize + kBodySize; }
    [[nodiscard]] int Pack(uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Unpack(const uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Equals(const Message& other) const override;
    void Arrival(ExchangeListener& listener, Connection* connection) override;

    void GetDateTime(QxDate* date, QxTime* time) const;
    void SetDateTime(const QxDate& date, const QxTime& time);

private:
    void BodyBytes(uint8_t out[kBodySize]) const;

    int16_t year_ = 0;
    int8_t month_ = 0;
    int8_t day_ = 0;
    int8_t hour_ = 0;
    int8_t minute_ = 0;
    int8_t second_ = 0;
    uint8_t spare_ = 0;  // sent as zero, kept as received
};

// Never created: its 20000-byte body does not fit a message pool slot, so
// NewMessage refuses the type and no Test header becomes a message.
class Test : public Message {
public:
    static constexpr uint32_t kBodySize = 20000;

    Test() : Message(kTypeTest) {}
    const char* Name() const override;
    uint32_t Size() const override { return kHeaderSize + kBodySize; }
    [[nodiscard]] int Pack(uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Unpack(const uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int Equals(const Message& other) const override;

    const char* Text() const { return text_; }

private:
    // Whether the text has its terminator inside the body.
    static bool TextEnds(const char* text);

    char text_[kBodySize] = {};
};

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_CONTROL_MESSAGES_H
