// Wire bytes for tests: a message header as it travels, concatenation, and
// the wire form of a message.
#ifndef HOSTLINK_TESTS_SUPPORT_WIRE_BYTES_H
#define HOSTLINK_TESTS_SUPPORT_WIRE_BYTES_H

#include <cstdint>
#include <vector>

#include "platform/byte_io.h"
#include "protocol/message.h"

namespace hltest {

// A 12-byte header as it travels.
inline std::vector<uint8_t> Header(uint16_t type, uint16_t code, uint32_t length,
                                   uint32_t sequence) {
    std::vector<uint8_t> h(12);
    hl::StoreU16(h.data(), type);
    hl::StoreU16(h.data() + 2, code);
    hl::StoreU32(h.data() + 4, length);
    hl::StoreU32(h.data() + 8, sequence);
    return h;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The wire form of m, packed in pieces of at most 1024 bytes; m is rewound
// before and after. Empty when a piece is refused.
inline std::vector<uint8_t> WireOf(hl::Message& m) {
    std::vector<uint8_t> out(m.Size());
    m.Rewind();
    uint32_t done = 0;
    while (done < out.size()) {
        uint32_t n = static_cast<uint32_t>(out.size()) - done;
        if (n > 1024) n = 1024;
        if (!m.Pack(out.data() + done, n)) {
            m.Rewind();
            return {};
        }
        done += n;
    }
    m.Rewind();
    return out;
}

}  // namespace hltest

#endif  // HOSTLINK_TESTS_SUPPORT_WIRE_BYTES_H
