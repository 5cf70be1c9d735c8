// Compresses arbitrary bytes as a body, beside the plain bit-at-a-time coder:
// both give the same form, and it expands back to the same bytes with or
// without room past them.
#include "payload/body_compression.h"
#include "tests/support/reference_body_coder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kContentArea = 33792;

uint8_t gForm[kContentArea];
uint8_t gBack[kContentArea];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kContentArea) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    const int32_t length = hl::CompressBody(data, n, gForm, kContentArea);
    if (n < hl::kMinBodySize) {
        if (length != hl::kBodyTooShort) std::abort();
        return 0;
    }
    if (n > kContentArea - hl::kCompressedHeaderSize) {
        if (length != hl::kBodyNoRoom) std::abort();
        return 0;
    }
    const hl::test::Bytes form =
        hl::test::RefCompress(hl::test::Bytes(data, data + size), kContentArea);
    if (length <= 0 || form.size() != static_cast<size_t>(length) ||
        std::memcmp(gForm, form.data(), form.size()) != 0) {
        std::abort();
    }
    // Without room past n, and with the room a long stream is also decoded into.
    for (const uint32_t capacity : {n, kContentArea}) {
        if (hl::ExpandBody(gForm, static_cast<uint32_t>(length), gBack, capacity) !=
                static_cast<int32_t>(n) ||
            std::memcmp(gBack, data, size) != 0) {
            std::abort();
        }
    }
    return 0;
}
