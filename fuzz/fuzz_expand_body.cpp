// Expands arbitrary bytes as a compressed body, beside the plain bit-at-a-time
// expander: both give the same result and the same bytes. Whatever expands
// must compress to the plain coder's form and expand back to the same bytes.
#include "payload/body_compression.h"
#include "tests/support/reference_body_coder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kContentArea = 33792;

uint8_t gBody[kContentArea];
uint8_t gForm[kContentArea];
uint8_t gAgain[kContentArea];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const int32_t n = hl::ExpandBody(data, static_cast<uint32_t>(size), gBody, kContentArea);
    const hl::test::RefExpandResult want =
        hl::test::RefExpand(hl::test::Bytes(data, data + size), kContentArea);
    if (n != want.result) std::abort();
    if (n < 0) {
        if (n != hl::kBodyNoRoom && n != hl::kBodyCorrupt) std::abort();
        return 0;
    }
    if (std::memcmp(gBody, want.body.data(), static_cast<size_t>(n)) != 0) std::abort();
    if (static_cast<uint32_t>(n) < hl::kMinBodySize) return 0;  // too short to compress
    if (static_cast<uint32_t>(n) > kContentArea - hl::kCompressedHeaderSize) {
        // The largest bodies do not fit beside the header.
        if (hl::CompressBody(gBody, static_cast<uint32_t>(n), gForm, kContentArea) !=
            hl::kBodyNoRoom) {
            std::abort();
        }
        return 0;
    }
    const int32_t length = hl::CompressBody(gBody, static_cast<uint32_t>(n), gForm, kContentArea);
    if (length <= 0 || length > n + 5) std::abort();
    const hl::test::Bytes form = hl::test::RefCompress(want.body, kContentArea);
    if (form.size() != static_cast<size_t>(length) ||
        std::memcmp(gForm, form.data(), form.size()) != 0) {
        std::abort();
    }
    const int32_t again =
        hl::ExpandBody(gForm, static_cast<uint32_t>(length), gAgain, kContentArea);
    if (again != n || std::memcmp(gBody, gAgain, static_cast<size_t>(n)) != 0) std::abort();
    return 0;
}
