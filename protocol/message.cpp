/*
 * Moves the 12-byte header and an optional body between a message and a buffer, piece by piece.
 * streamPos_ carries the state between calls: -1 means the header is still due, and from 0 on it
 * counts the body bytes already moved. The streamed functions let the header helpers consume the
 * header first, then treat what is left of the piece as body.
 */
#include "protocol/message.h"

#include "diag/trace_log.h"
#include "platform/byte_io.h"
#include "platform/qx.h"
#include "protocol/message_pool.h"

namespace hl {

int Message::PackHeader(uint8_t* buf, uint32_t len) const {
    if (len < kHeaderSize) return 0;
    StoreU16(buf, type_);
    StoreU16(buf + 2, code_);
    StoreU32(buf + 4, length_);
    StoreU32(buf + 8, sequence_);
    return 1;
}

int Message::UnpackHeader(const uint8_t* buf, uint32_t len) {
    if (len < kHeaderSize) return 0;
    if (LoadU16(buf) != type_) return 0;
    code_ = LoadU16(buf + 2);
    length_ = LoadU32(buf + 4);
    sequence_ = LoadU32(buf + 8);
    return 1;
}

int Message::PackHeaderFirst(uint8_t*& buf, uint32_t& len) {
    if (streamPos_ != -1) return 1;
    if (!PackHeader(buf, len)) return 0;
    buf += kHeaderSize;
    len -= kHeaderSize;
    streamPos_ = 0;
    return 1;
}

int Message::UnpackHeaderFirst(const uint8_t*& buf, uint32_t& len) {
    if (streamPos_ != -1) return 1;
    if (!UnpackHeader(buf, len)) return 0;
    buf += kHeaderSize;
    len -= kHeaderSize;
    streamPos_ = 0;
    return 1;
}

int Message::PackStreamed(uint8_t* buf, uint32_t len, const uint8_t* body, uint32_t bodySize) {
    if (!PackHeaderFirst(buf, len)) return 0;
    uint32_t pos = static_cast<uint32_t>(streamPos_);
    // Testing pos first keeps bodySize - pos from wrapping. With a 20-byte body and pos 16, a
    // piece of 4 is taken and one of 5 refused.
    if (streamPos_ < 0 || pos > bodySize || len > bodySize - pos) return 0;
    if (len > 0) qxMemCopy(buf, body + pos, len);
    streamPos_ += static_cast<int32_t>(len);
    return 1;
}

int Message::UnpackStreamed(const uint8_t* buf, uint32_t len, uint8_t* body, uint32_t bodySize) {
    if (!UnpackHeaderFirst(buf, len)) return 0;
    uint32_t pos = static_cast<uint32_t>(streamPos_);
    // A first piece refused here has already set the header fields and moved streamPos_ to 0, so
    // the stream must go back before that piece is offered again.
    if (streamPos_ < 0 || pos > bodySize || len > bodySize - pos) return 0;
    if (len > 0) qxMemCopy(body + pos, buf, len);
    streamPos_ += static_cast<int32_t>(len);
    return 1;
}

void Message::TraceArrival(const char* format, const Connection* connection) const {
    HL_TRACE(format, static_cast<int32_t>(sequence_), static_cast<int32_t>(code_),
             OwnAddressOf(connection));
}

void Message::operator delete(void* p, size_t size) {
    MessagePool::Free(p, static_cast<uint32_t>(size));
}

}  // namespace hl
