// The body coder in its plainest form, one bit at a time: what the fast coder
// and expander are checked against by the unit tests and the fuzz targets.
#ifndef HOSTLINK_TESTS_SUPPORT_REFERENCE_BODY_CODER_H
#define HOSTLINK_TESTS_SUPPORT_REFERENCE_BODY_CODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "payload/body_compression.h"

namespace hl {
namespace test {

using Bytes = std::vector<uint8_t>;

// Appends bits, highest first, to a vector it borrows, which must outlive it. Bits sit at the low
// end of the last byte until it is full or Pad moves them up.
class RefBitWriter {
public:
    explicit RefBitWriter(Bytes& out) : out_(out) { out_.push_back(0); }
    void Bit(uint32_t bit) {
        // A new byte is opened only when a further bit arrives, so output ending on a byte
        // boundary gains no empty byte and Pad then shifts by 0.
        if (used_ == 8) {
            out_.push_back(0);
            used_ = 0;
        }
        out_.back() = static_cast<uint8_t>((out_.back() << 1) | bit);
        ++used_;
    }
    void Bits(uint32_t value, uint32_t count) {
        for (uint32_t i = count; i-- > 0;) Bit((value >> i) & 1);
    }
    // Leaves out the 5 header bytes that must already be in the vector, and the last byte unless
    // it is full: 6 bytes with 3 bits used give 0.
    size_t CompletedBytes() const { return used_ == 8 ? out_.size() - 5 : out_.size() - 6; }
    void Pad() {
        if (used_ == 0) {  // nothing was written: drop the zeroed byte
            out_.pop_back();
            return;
        }
        out_.back() = static_cast<uint8_t>(out_.back() << (8 - used_));
    }

private:
    Bytes& out_;
    uint32_t used_ = 0;
};

// Ranks 0 to 3 take a 1 and two bits: 2 is 1 10. Larger ranks take zeros, then their own digits,
// whose leading 1 ends the zeros: 5 is 0 101, and 255 takes 14 bits.
inline void RefWriteCode(RefBitWriter& w, uint32_t rank) {
    uint32_t significant = 0;
    while ((rank >> significant) != 0) ++significant;
    const uint32_t k = rank < 4 ? 0 : significant - 2;
    for (uint32_t i = 0; i < k; ++i) w.Bit(0);
    if (k == 0) w.Bit(1);
    w.Bits(rank, k + 2);
}

// Returns the compressed form, or a one-byte vector holding the error code.
inline Bytes RefCompress(const Bytes& body, uint32_t capacity) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    if (n < 10) return {static_cast<uint8_t>(-1)};
    // Room for the stored form is demanded even if the body would compress to less.
    if (n + 5 > capacity) return {static_cast<uint8_t>(-2)};
    // The length travels in four 7-bit groups, highest first: 300 becomes 0, 0, 2, 44.
    Bytes out = {0x7F, static_cast<uint8_t>((n >> 21) & 0x7F),
                 static_cast<uint8_t>((n >> 14) & 0x7F), static_cast<uint8_t>((n >> 7) & 0x7F),
                 static_cast<uint8_t>(n & 0x7F)};
    RefBitWriter w(out);
    bool stored = false;
    for (uint8_t b : body) {
        RefWriteCode(w, hl::RankTable[b]);
        // At least 10 bytes are guaranteed here, so n - 4 cannot wrap. For n = 10 the seventh full
        // byte triggers the stored form.
        if (w.CompletedBytes() > n - 4) {
            stored = true;
            break;
        }
    }
    if (!stored) {
        w.Pad();
        return out;
    }
    out.resize(5);
    out[0] = 0x3F;
    for (uint8_t b : body) out.push_back(hl::RankTable[b]);
    return out;
}

struct RefExpandResult {
    int32_t result;
    Bytes body;
};

inline RefExpandResult RefExpand(const Bytes& in, uint32_t capacity) {
    if (in.size() < 5) return {-3, {}};
    const uint32_t n = (uint32_t(in[1] & 0x7F) << 21) | (uint32_t(in[2] & 0x7F) << 14) |
                       (uint32_t(in[3] & 0x7F) << 7) | uint32_t(in[4] & 0x7F);
    // Tested before the form byte, so an oversized length gives -2 even when that byte is invalid.
    if (n > capacity) return {-2, {}};
    Bytes body;
    if (in[0] == 0x3F) {
        if (in.size() < n + 5) return {-3, {}};
        // The same table serves both directions, so a round trip relies on it being its own
        // inverse.
        for (uint32_t i = 0; i < n; ++i) body.push_back(hl::RankTable[in[5 + i]]);
        return {int32_t(n), body};
    }
    if (in[0] != 0x7F) return {-3, {}};
    size_t bit = 0;
    const size_t totalBits = (in.size() - 5) * 8;
    auto next = [&](uint32_t& value) {
        if (bit >= totalBits) return false;
        value = (in[5 + bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return true;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t k = 0, b = 0;
        for (;;) {
            if (!next(b)) return {-3, {}};
            if (b == 1) break;
            // Six zeros already reach rank 255; a seventh would index past that.
            if (++k >= 7) return {-3, {}};
        }
        const uint32_t width = k == 0 ? 2 : k + 1;
        // Puts back the leading 1 consumed as the end of the zeros: for 0 1 01, k is 1, the base
        // is 4 and the two bits add 1, giving 5.
        uint32_t rank = k == 0 ? 0 : (1u << (k + 1));
        for (uint32_t j = 0; j < width; ++j) {
            if (!next(b)) return {-3, {}};
            rank |= b << (width - 1 - j);
        }
        body.push_back(hl::RankTable[rank]);
    }
    return {int32_t(n), body};
}

}  // namespace test
}  // namespace hl

#endif  // HOSTLINK_TESTS_SUPPORT_REFERENCE_BODY_CODER_H
