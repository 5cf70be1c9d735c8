#include "platform/terminal/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HOSTLINK_CRC32_FOLDS 1
#include <immintrin.h>
#else
#define HOSTLINK_CRC32_FOLDS 0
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

// Here and below the CRC is in its register form, before the final inversion.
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

#if HOSTLINK_CRC32_FOLDS
// Carry-less multiplication folds a 16-byte block into one further on. In the
// reflected order a block's bit 0 is its highest power of x, and the product
// of two 64-bit halves comes out one power of x short; so the constant that
// moves a half n bits on is x^(n-1) mod P, reflected into the upper 32 bits.
constexpr int64_t FoldConstant(uint32_t bits) {
    uint32_t r = 0x80000000u;  // 1, reflected
    for (uint32_t i = 1; i < bits; ++i) r = (r & 1u) ? (kPolynomial ^ (r >> 1)) : (r >> 1);
    return static_cast<int64_t>(static_cast<uint64_t>(r) << 32);
}

#define HOSTLINK_FOLD_128 __attribute__((target("sse2,pclmul")))
#define HOSTLINK_FOLD_512 __attribute__((target("avx512f,vpclmulqdq")))

// Moves a block n bits on: its first half (the higher powers) n + 64 bits.
template <uint32_t kBits>
HOSTLINK_FOLD_128 inline __m128i FoldOn(__m128i block) {
    constexpr int64_t kFirstHalf = FoldConstant(kBits + 64), kSecondHalf = FoldConstant(kBits);
    const __m128i k = _mm_set_epi64x(kSecondHalf, kFirstHalf);
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00),
                         _mm_clmulepi64_si128(block, k, 0x11));
}

HOSTLINK_FOLD_128 inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Whole 16-byte blocks, at least four: four lanes a block apart, each folded
// 64 bytes on per round, then into one another and the blocks left.
HOSTLINK_FOLD_128 uint32_t Fold128(uint32_t crc, const uint8_t* data, uint32_t size) {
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
    // What is left stands for a 16-byte message whose CRC from zero is the answer.
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return TableUpdate(0, rest, sizeof rest);
}

// The same with four blocks in each 64-byte lane.
template <uint32_t kBits>
HOSTLINK_FOLD_512 inline __m512i FoldOn4(__m512i blocks) {
    constexpr int64_t kFirstHalf = FoldConstant(kBits + 64), kSecondHalf = FoldConstant(kBits);
    const __m512i k = _mm512_set_epi64(kSecondHalf, kFirstHalf, kSecondHalf, kFirstHalf,
                                       kSecondHalf, kFirstHalf, kSecondHalf, kFirstHalf);
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(blocks, k, 0x00),
                            _mm512_clmulepi64_epi128(blocks, k, 0x11));
}

// Whole 256-byte rounds: four lanes of four blocks, each folded 256 bytes on
// per round, then into one another.
HOSTLINK_FOLD_512 uint32_t Fold512(uint32_t crc, const uint8_t* data, uint32_t size) {
    __m512i x0 =
        _mm512_xor_si512(_mm512_loadu_si512(data), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
    __m512i x1 = _mm512_loadu_si512(data + 64);
    __m512i x2 = _mm512_loadu_si512(data + 128);
    __m512i x3 = _mm512_loadu_si512(data + 192);
    data += 256;
    size -= 256;
    for (; size >= 256; size -= 256, data += 256) {
        x0 = _mm512_xor_si512(FoldOn4<2048>(x0), _mm512_loadu_si512(data));
        x1 = _mm512_xor_si512(FoldOn4<2048>(x1), _mm512_loadu_si512(data + 64));
        x2 = _mm512_xor_si512(FoldOn4<2048>(x2), _mm512_loadu_si512(data + 128));
        x3 = _mm512_xor_si512(FoldOn4<2048>(x3), _mm512_loadu_si512(data + 192));
    }
    __m512i x = _mm512_xor_si512(FoldOn4<512>(x0), x1);
    x = _mm512_xor_si512(FoldOn4<512>(x), x2);
    x = _mm512_xor_si512(FoldOn4<512>(x), x3);
    // What is left stands for a 64-byte message.
    uint8_t rest[64];
    _mm512_storeu_si512(rest, x);
    return Fold128(0, rest, sizeof rest);
}

#undef HOSTLINK_FOLD_128
#undef HOSTLINK_FOLD_512
#endif

uint32_t UpdateBy(Crc32Way way, uint32_t crc, const uint8_t* data, uint32_t size) {
#if HOSTLINK_CRC32_FOLDS
    if (way == Crc32Way::kFold512 && size >= 256) {
        const uint32_t rounds = size & ~255u;
        crc = Fold512(crc, data, rounds);
        data += rounds;
        size -= rounds;
    }
    if (way != Crc32Way::kTables && size >= 64) {
        const uint32_t blocks = size & ~15u;
        crc = Fold128(crc, data, blocks);
        data += blocks;
        size -= blocks;
    }
#else
    (void)way;
#endif
    return TableUpdate(crc, data, size);
}

}  // namespace

bool Crc32WayRunsHere(Crc32Way way) {
    switch (way) {
        case Crc32Way::kTables:
            return true;
#if HOSTLINK_CRC32_FOLDS
        case Crc32Way::kFold128:
            return __builtin_cpu_supports("pclmul");
        case Crc32Way::kFold512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
#else
        case Crc32Way::kFold128:
        case Crc32Way::kFold512:
            return false;
#endif
    }
    return false;
}

uint32_t Crc32UpdateBy(Crc32Way way, uint32_t crc, const uint8_t* data, uint32_t size) {
    return ~UpdateBy(way, ~crc, data, size);
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t size) {
    Crc32Way way = Crc32Way::kTables;
    if (size >= 64) {
        if (Crc32WayRunsHere(Crc32Way::kFold512))
            way = Crc32Way::kFold512;
        else if (Crc32WayRunsHere(Crc32Way::kFold128))
            way = Crc32Way::kFold128;
    }
    return ~UpdateBy(way, ~crc, data, size);
}

}  // namespace hl
