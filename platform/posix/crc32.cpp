#include "platform/posix/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HOSTLINK_CRC32_FOLD 1
#include <immintrin.h>
#else
#define HOSTLINK_CRC32_FOLD 0
#endif

namespace hl {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected

// entry[0] is the classic byte table; entry[k][b] is the CRC of byte b
// followed by k zero bytes, so sixteen bytes fold in with sixteen lookups that
// do not wait on each other.
constexpr uint32_t kSlice = 16;

struct Crc32Tables {
    uint32_t entry[kSlice][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (kPolynomial ^ (c >> 1)) : (c >> 1);
        t.entry[0][i] = c;
    }
    for (uint32_t k = 1; k < kSlice; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t c = t.entry[k - 1][i];
            t.entry[k][i] = t.entry[0][c & 0xFFu] ^ (c >> 8);
        }
    }
    return t;
}

constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

// The register form: the CRC before its final inversion.
uint32_t TableUpdate(uint32_t crc, const uint8_t* data, uint32_t size) {
    for (; size >= kSlice; size -= kSlice, data += kSlice) {
        // The running CRC folds into the first four bytes; each byte then
        // stands as far from the end of the slice as its table says.
        const uint32_t low =
            crc ^ (static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                   (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24));
        crc = kCrc32.entry[15][low & 0xFFu] ^ kCrc32.entry[14][(low >> 8) & 0xFFu] ^
              kCrc32.entry[13][(low >> 16) & 0xFFu] ^ kCrc32.entry[12][low >> 24] ^
              kCrc32.entry[11][data[4]] ^ kCrc32.entry[10][data[5]] ^ kCrc32.entry[9][data[6]] ^
              kCrc32.entry[8][data[7]] ^ kCrc32.entry[7][data[8]] ^ kCrc32.entry[6][data[9]] ^
              kCrc32.entry[5][data[10]] ^ kCrc32.entry[4][data[11]] ^ kCrc32.entry[3][data[12]] ^
              kCrc32.entry[2][data[13]] ^ kCrc32.entry[1][data[14]] ^ kCrc32.entry[0][data[15]];
    }
    for (uint32_t i = 0; i < size; ++i) crc = kCrc32.entry[0][(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

#if HOSTLINK_CRC32_FOLD
// Carry-less multiplication folds sixteen bytes at a time. In the reflected
// order a 128-bit lane's bit 0 is its highest power of x, and the product of
// two 64-bit halves comes out one power of x short; so the constant that
// moves a half n bits on is x^(n-1) mod P, reflected into the upper 32 bits.
constexpr uint64_t FoldConstant(uint32_t bits) {
    uint32_t r = 0x80000000u;  // 1, reflected
    for (uint32_t i = 1; i < bits; ++i) r = (r & 1u) ? (kPolynomial ^ (r >> 1)) : (r >> 1);
    return static_cast<uint64_t>(r) << 32;
}

// Moves a lane n bits on: its first half (the higher powers) n + 64 bits.
template <uint32_t kBits>
__attribute__((target("sse2,pclmul"))) inline __m128i FoldOn(__m128i lane) {
    const __m128i k = _mm_set_epi64x(static_cast<long long>(FoldConstant(kBits)),
                                     static_cast<long long>(FoldConstant(kBits + 64)));
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

__attribute__((target("sse2,pclmul"))) inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds whole 16-byte blocks (size a multiple of 16, at least 64) into the
// register form of the CRC.
__attribute__((target("sse2,pclmul"))) uint32_t FoldUpdate(uint32_t crc, const uint8_t* data,
                                                           uint32_t size) {
    // Four lanes a block apart, each folded 512 bits on per round.
    __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(data + 16);
    __m128i x2 = Load(data + 32);
    __m128i x3 = Load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; size -= 64, data += 64) {
        x0 = _mm_xor_si128(FoldOn<512>(x0), Load(data));
        x1 = _mm_xor_si128(FoldOn<512>(x1), Load(data + 16));
        x2 = _mm_xor_si128(FoldOn<512>(x2), Load(data + 32));
        x3 = _mm_xor_si128(FoldOn<512>(x3), Load(data + 48));
    }
    __m128i x = _mm_xor_si128(FoldOn<128>(x0), x1);
    x = _mm_xor_si128(FoldOn<128>(x), x2);
    x = _mm_xor_si128(FoldOn<128>(x), x3);
    for (; size >= 16; size -= 16, data += 16) x = _mm_xor_si128(FoldOn<128>(x), Load(data));
    // What is left is a 16-byte message whose CRC from zero is the answer.
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return TableUpdate(0, rest, sizeof rest);
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return can;
}
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t size) {
    crc = ~crc;
#if HOSTLINK_CRC32_FOLD
    if (size >= kCrc32FoldMin && CanFold()) {
        const uint32_t whole = size & ~15u;
        crc = FoldUpdate(crc, data, whole);
        data += whole;
        size -= whole;
    }
#endif
    return ~TableUpdate(crc, data, size);
}

uint32_t Crc32UpdateByTables(uint32_t crc, const uint8_t* data, uint32_t size) {
    return ~TableUpdate(~crc, data, size);
}

bool Crc32FoldsHere() {
#if HOSTLINK_CRC32_FOLD
    return CanFold();
#else
    return false;
#endif
}

}  // namespace hl
