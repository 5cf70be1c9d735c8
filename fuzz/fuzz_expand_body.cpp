// Expands arbitrary bytes as a compressed body. Whatever expands must
// compress again and expand back to the same bytes.
#include "payload/body_compression.h"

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
    if (n < 0) {
        if (n != -2 && n != -3) std::abort();
        return 0;
    }
    if (static_cast<uint32_t>(n) < hl::kMinBodySize) return 0;  // too short to compress
    if (static_cast<uint32_t>(n) > kContentArea - hl::kCompressedHeaderSize) {
        // The largest bodies do not fit beside the header.
        if (hl::CompressBody(gBody, static_cast<uint32_t>(n), gForm, kContentArea) != -2) std::abort();
        return 0;
    }
    const int32_t length = hl::CompressBody(gBody, static_cast<uint32_t>(n), gForm, kContentArea);
    if (length <= 0 || length > n + 5) std::abort();
    const int32_t again = hl::ExpandBody(gForm, static_cast<uint32_t>(length), gAgain, kContentArea);
    if (again != n || std::memcmp(gBody, gAgain, static_cast<size_t>(n)) != 0) std::abort();
    return 0;
}
