// Little-endian byte access, bounds-checked. Every wire field, record field and
// file-info field goes through these helpers; no buffer is ever cast to a struct.
#ifndef HOSTLINK_PLATFORM_BYTE_IO_H
#define HOSTLINK_PLATFORM_BYTE_IO_H

#include <stdint.h>

namespace hl {

inline uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads consecutive fields from a byte span. The first read that would pass
// the end fails, and every later one fails too (the error is sticky).
class ByteReader {
public:
    ByteReader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

    bool Has(uint32_t n) const { return ok_ && n <= size_ - pos_; }
    uint8_t U8() { return Has(1) ? data_[pos_++] : Fail8(); }
    uint16_t U16() {
        if (!Has(2)) return Fail8();
        uint16_t v = LoadU16(data_ + pos_);
        pos_ += 2;
        return v;
    }
    uint32_t U32() {
        if (!Has(4)) return Fail8();
        uint32_t v = LoadU32(data_ + pos_);
        pos_ += 4;
        return v;
    }
    // Returns the next n bytes and moves past them, or null.
    const uint8_t* Take(uint32_t n) {
        if (!Has(n)) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    bool Skip(uint32_t n) { return Take(n) != nullptr || n == 0; }

    bool ok() const { return ok_; }
    uint32_t pos() const { return pos_; }
    uint32_t left() const { return size_ - pos_; }
    bool AtEnd() const { return ok_ && pos_ == size_; }

private:
    uint8_t Fail8() {
        ok_ = false;
        return 0;
    }
    const uint8_t* data_;
    uint32_t size_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

// Writes consecutive fields into a byte span, with the same sticky error.
class ByteWriter {
public:
    ByteWriter(uint8_t* data, uint32_t size) : data_(data), size_(size) {}

    bool Has(uint32_t n) const { return ok_ && n <= size_ - pos_; }
    void U8(uint8_t v) {
        if (Reserve(1)) data_[pos_++] = v;
    }
    void U16(uint16_t v) {
        if (!Reserve(2)) return;
        StoreU16(data_ + pos_, v);
        pos_ += 2;
    }
    void U32(uint32_t v) {
        if (!Reserve(4)) return;
        StoreU32(data_ + pos_, v);
        pos_ += 4;
    }
    void Bytes(const uint8_t* src, uint32_t n) {
        if (!Reserve(n)) return;
        for (uint32_t i = 0; i < n; ++i) data_[pos_ + i] = src[i];
        pos_ += n;
    }
    void Zeros(uint32_t n) {
        if (!Reserve(n)) return;
        for (uint32_t i = 0; i < n; ++i) data_[pos_ + i] = 0;
        pos_ += n;
    }

    bool ok() const { return ok_; }
    uint32_t pos() const { return pos_; }

private:
    bool Reserve(uint32_t n) {
        if (Has(n)) return true;
        ok_ = false;
        return false;
    }
    uint8_t* data_;
    uint32_t size_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_BYTE_IO_H
