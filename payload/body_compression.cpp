// Body compression: a static rank code over a fixed byte order.
//
// Every table here is built at compile time from the runs below. The encoder
// looks up each byte's code and length in one table and collects bits in a
// 64-bit buffer; the decoder resolves up to four short codes with one lookup
// on the next 12 bits and emits runs of zero bytes 16 at a time.
#include "payload/body_compression.h"

#include "platform/byte_io.h"

namespace hl {
namespace {

// Runs of consecutive ranks that map to consecutive byte values (each run
// reads both ways: the table is its own inverse).
struct RankRun {
    uint8_t firstRank;
    uint8_t firstByte;
    uint8_t count;
};

constexpr RankRun kRankRuns[] = {
    {0, 0x00, 1},    {1, 0x30, 10},   {11, 0x41, 21},  {32, 0x20, 1},   {33, 0x56, 5},
    {38, 0x61, 10},  {48, 0x01, 10},  {58, 0x3A, 7},   {65, 0x0B, 21},  {86, 0x21, 5},
    {91, 0x5B, 6},   {97, 0x26, 10},  {107, 0x6B, 21}, {128, 0xF0, 16}, {144, 0xE0, 16},
    {160, 0xD0, 16}, {176, 0xC0, 16}, {192, 0xB0, 16}, {208, 0xA0, 16}, {224, 0x90, 16},
    {240, 0x80, 16},
};

struct ByteMap {
    uint8_t value[256];
};

constexpr ByteMap MakeRankMap() {
    ByteMap map{};
    for (const RankRun& run : kRankRuns) {
        for (uint32_t i = 0; i < run.count; ++i) {
            map.value[run.firstRank + i] = static_cast<uint8_t>(run.firstByte + i);
        }
    }
    return map;
}

constexpr ByteMap kRank = MakeRankMap();

// The runs cover every rank once, and reading them backwards gives the same map.
constexpr bool RunsFormSelfInversePermutation() {
    bool seenRank[256] = {};
    uint32_t covered = 0;
    for (const RankRun& run : kRankRuns) {
        for (uint32_t i = 0; i < run.count; ++i) {
            if (seenRank[run.firstRank + i]) return false;
            seenRank[run.firstRank + i] = true;
            ++covered;
        }
    }
    if (covered != 256) return false;
    for (uint32_t x = 0; x < 256; ++x) {
        if (kRank.value[kRank.value[x]] != x) return false;
    }
    return true;
}
static_assert(RunsFormSelfInversePermutation(), "rank runs must form a self-inverse permutation");

// Number of 0-bits that open the code of a rank.
constexpr uint32_t ZeroCount(uint32_t rank) {
    uint32_t significant = 0;
    for (uint32_t r = rank; r != 0; r >>= 1) ++significant;
    return rank < 4 ? 0 : significant - 2;
}

constexpr uint32_t CodeLength(uint32_t rank) {
    const uint32_t k = ZeroCount(rank);
    return k == 0 ? 3 : 2 * k + 2;
}

// The code as a right-aligned value of CodeLength bits: 1rr for ranks below 4,
// otherwise k zeros then the rank itself (whose leading 1 ends the zeros).
constexpr uint32_t CodeBits(uint32_t rank) { return rank < 4 ? (4 | rank) : rank; }

// Per source byte: code in bits 4 and up, length in bits 0..3.
struct ByteCodes {
    uint32_t packed[256];
};

constexpr ByteCodes MakeByteCodes() {
    ByteCodes codes{};
    for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t rank = kRank.value[b];
        codes.packed[b] = (CodeBits(rank) << 4) | CodeLength(rank);
    }
    return codes;
}

constexpr ByteCodes kByteCodes = MakeByteCodes();
static_assert(kByteCodes.packed[0] == ((4u << 4) | 3u), "the zero byte codes as 100");
static_assert((kByteCodes.packed[0x80] & 15u) == 14u, "high bytes take 14 bits");

// Decoding by the next 12 bits of the stream: the bytes of all codes that end
// within them (at most four), their number and the bits they take.
constexpr uint32_t kPeekBits = 12;
constexpr uint32_t kMaxPerPeek = 4;

struct PeekEntry {
    uint32_t bytes;  // first decoded byte in bits 0..7, next in 8..15, ...
    uint8_t count;   // 0: the first code is longer than the window (or invalid)
    uint8_t bits;
};

struct PeekTable {
    PeekEntry entry[1u << kPeekBits];
};

constexpr PeekTable MakePeekTable() {
    PeekTable table{};
    for (uint32_t window = 0; window < (1u << kPeekBits); ++window) {
        uint32_t used = 0;
        uint32_t count = 0;
        uint32_t bytes = 0;
        while (count < kMaxPerPeek) {
            const uint32_t left = kPeekBits - used;
            const uint32_t rest = window & ((1u << left) - 1);  // unread bits, right-aligned
            uint32_t k = 0;
            while (k < left && ((rest >> (left - 1 - k)) & 1u) == 0) ++k;
            if (k >= left) break;  // no 1-bit left in the window
            const uint32_t length = k == 0 ? 3 : 2 * k + 2;
            if (length > left) break;
            const uint32_t code = rest >> (left - length);
            const uint32_t rank = k == 0 ? (code & 3u) : code;
            bytes |= static_cast<uint32_t>(kRank.value[rank]) << (8 * count);
            used += length;
            ++count;
        }
        table.entry[window] = PeekEntry{bytes, static_cast<uint8_t>(count),
                                        static_cast<uint8_t>(used)};
    }
    return table;
}

constexpr PeekTable kPeek = MakePeekTable();

// Sixteen zero-byte codes (100 sixteen times) as the top 48 bits of the buffer.
constexpr uint64_t kZeroRun48 = 0x924924924924ull;
constexpr uint32_t kZeroRunBytes = 16;
constexpr uint32_t kZeroRunBits = 48;

void StoreBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void WriteHeader(uint8_t* destination, uint8_t method, uint32_t n) {
    destination[0] = method;
    destination[1] = static_cast<uint8_t>((n >> 21) & 0x7F);
    destination[2] = static_cast<uint8_t>((n >> 14) & 0x7F);
    destination[3] = static_cast<uint8_t>((n >> 7) & 0x7F);
    destination[4] = static_cast<uint8_t>(n & 0x7F);
}

int32_t StoreBody(const uint8_t* source, uint32_t n, uint8_t* destination) {
    WriteHeader(destination, kMethodStored, n);
    uint8_t* out = destination + kCompressedHeaderSize;
    for (uint32_t i = 0; i < n; ++i) out[i] = kRank.value[source[i]];
    return static_cast<int32_t>(n + kCompressedHeaderSize);
}

// Writes the codes of source at destination + 5. Returns the number of stream
// bytes, or -1 once the completed bytes exceed n - 4 (coding does not pay).
// Never writes more than n - 3 stream bytes.
int32_t CodeBody(const uint8_t* source, uint32_t n, uint8_t* destination) {
    const uint32_t limit = n - 4;  // n >= 10
    uint8_t* const stream = destination + kCompressedHeaderSize;
    uint32_t written = 0;
    uint64_t buffer = 0;  // the newest `pending` bits, right-aligned
    uint32_t pending = 0;

    uint32_t i = 0;
    // Two codes (at most 28 bits) per step keep the buffer below 60 bits.
    for (; i + 2 <= n; i += 2) {
        const uint32_t a = kByteCodes.packed[source[i]];
        const uint32_t b = kByteCodes.packed[source[i + 1]];
        buffer = (buffer << (a & 15u)) | (a >> 4);
        buffer = (buffer << (b & 15u)) | (b >> 4);
        pending += (a & 15u) + (b & 15u);
        if (pending >= 32) {
            if (written + pending / 8 > limit) return -1;
            pending -= 32;
            StoreBigEndian32(stream + written, static_cast<uint32_t>(buffer >> pending));
            written += 4;
        }
    }
    if (i < n) {
        const uint32_t a = kByteCodes.packed[source[i]];
        buffer = (buffer << (a & 15u)) | (a >> 4);
        pending += a & 15u;
    }
    if (written + pending / 8 > limit) return -1;
    while (pending >= 8) {
        pending -= 8;
        stream[written++] = static_cast<uint8_t>(buffer >> pending);
    }
    if (pending > 0) {
        stream[written++] = static_cast<uint8_t>(buffer << (8 - pending));
    }
    return static_cast<int32_t>(written);
}

// Reads the stream most significant bit first; never past its end.
class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    // Tops the buffer up to at least 56 valid bits, or to every bit left.
    void Refill() {
        if (length_ - position_ >= 8) {
            buffer_ |= LoadBigEndian64(data_ + position_) >> valid_;
            position_ += (63 - valid_) >> 3;
            valid_ |= 56;
            return;
        }
        while (valid_ <= 56 && position_ < length_) {
            buffer_ |= static_cast<uint64_t>(data_[position_++]) << (56 - valid_);
            valid_ += 8;
        }
    }

    uint64_t Peek() const { return buffer_; }  // bits past Valid() read as 0
    uint32_t Valid() const { return valid_; }
    void Consume(uint32_t bits) {
        buffer_ <<= bits;
        valid_ -= bits;
    }

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t position_ = 0;
    uint64_t buffer_ = 0;  // left-aligned: the next bit is bit 63
    uint32_t valid_ = 0;
};

uint32_t LeadingZeros64(uint64_t v) {
    if (v == 0) return 64;
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<uint32_t>(__builtin_clzll(v));
#else
    uint32_t count = 0;
    while ((v & (1ull << 63)) == 0) {
        v <<= 1;
        ++count;
    }
    return count;
#endif
}

// One code from a freshly refilled reader; -1 for a run of 7 zeros or a code
// cut off by the end of the stream.
int32_t DecodeOne(BitReader& reader) {
    const uint64_t bits = reader.Peek();
    const uint32_t k = LeadingZeros64(bits);
    if (k >= 7) return -1;
    const uint32_t length = k == 0 ? 3 : 2 * k + 2;
    if (length > reader.Valid()) return -1;
    const uint32_t code = static_cast<uint32_t>(bits >> (64 - length));
    reader.Consume(length);
    return kRank.value[k == 0 ? (code & 3u) : code];
}

int32_t ExpandCoded(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                    uint32_t n) {
    BitReader reader(source + kCompressedHeaderSize, sourceLength - kCompressedHeaderSize);
    uint32_t out = 0;
    while (out < n) {
        reader.Refill();
        const uint32_t room = n - out;
        if (room >= kZeroRunBytes && reader.Valid() >= kZeroRunBits) {
            // Two short lookups fit in 56 bits between refills, or one zero run.
            if ((reader.Peek() >> 16) == kZeroRun48) {
                StoreU32(destination + out, 0);
                StoreU32(destination + out + 4, 0);
                StoreU32(destination + out + 8, 0);
                StoreU32(destination + out + 12, 0);
                out += kZeroRunBytes;
                reader.Consume(kZeroRunBits);
                continue;
            }
            const PeekEntry& first = kPeek.entry[reader.Peek() >> (64 - kPeekBits)];
            if (first.count != 0) {
                StoreU32(destination + out, first.bytes);
                out += first.count;
                reader.Consume(first.bits);
                const PeekEntry& second = kPeek.entry[reader.Peek() >> (64 - kPeekBits)];
                if (second.count != 0) {
                    StoreU32(destination + out, second.bytes);
                    out += second.count;
                    reader.Consume(second.bits);
                }
                continue;
            }
        } else if (room >= kMaxPerPeek && reader.Valid() >= kPeekBits) {
            const PeekEntry& entry = kPeek.entry[reader.Peek() >> (64 - kPeekBits)];
            if (entry.count != 0) {
                StoreU32(destination + out, entry.bytes);
                out += entry.count;
                reader.Consume(entry.bits);
                continue;
            }
        }
        const int32_t byte = DecodeOne(reader);
        if (byte < 0) return -3;
        destination[out++] = static_cast<uint8_t>(byte);
    }
    return static_cast<int32_t>(n);
}

}  // namespace

#define HL_RANK1(i) kRank.value[i]
#define HL_RANK4(i) HL_RANK1(i), HL_RANK1(i + 1), HL_RANK1(i + 2), HL_RANK1(i + 3)
#define HL_RANK16(i) HL_RANK4(i), HL_RANK4(i + 4), HL_RANK4(i + 8), HL_RANK4(i + 12)
#define HL_RANK64(i) HL_RANK16(i), HL_RANK16(i + 16), HL_RANK16(i + 32), HL_RANK16(i + 48)
constexpr uint8_t RankTable[256] = {HL_RANK64(0), HL_RANK64(64), HL_RANK64(128),
                                    HL_RANK64(192)};
#undef HL_RANK64
#undef HL_RANK16
#undef HL_RANK4
#undef HL_RANK1

int32_t CompressBody(const uint8_t* source, uint32_t n, uint8_t* destination, uint32_t capacity) {
    if (n < kMinBodySize) return -1;
    if (n > capacity || capacity - n < kCompressedHeaderSize) return -2;
    const int32_t streamBytes = CodeBody(source, n, destination);
    if (streamBytes < 0) return StoreBody(source, n, destination);
    WriteHeader(destination, kMethodCoded, n);
    return streamBytes + static_cast<int32_t>(kCompressedHeaderSize);
}

int32_t ExpandBody(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                   uint32_t capacity) {
    if (sourceLength < kCompressedHeaderSize) return -3;
    const uint32_t n = (static_cast<uint32_t>(source[1] & 0x7F) << 21) |
                       (static_cast<uint32_t>(source[2] & 0x7F) << 14) |
                       (static_cast<uint32_t>(source[3] & 0x7F) << 7) |
                       static_cast<uint32_t>(source[4] & 0x7F);
    if (n > capacity) return -2;
    if (source[0] == kMethodStored) {
        if (sourceLength - kCompressedHeaderSize < n) return -3;
        const uint8_t* in = source + kCompressedHeaderSize;
        for (uint32_t i = 0; i < n; ++i) destination[i] = kRank.value[in[i]];
        return static_cast<int32_t>(n);
    }
    if (source[0] == kMethodCoded) return ExpandCoded(source, sourceLength, destination, n);
    return -3;
}

}  // namespace hl
