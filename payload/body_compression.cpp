// Body compression: a static rank code over a fixed byte order.
//
// Every table here is built at compile time from the runs below. The encoder
// looks up each byte's code and length in one table and collects bits in a
// 64-bit buffer, writing a long run of zero bytes as whole words of their
// repeating code; the decoder takes every zero code at the front of its buffer
// in one step and resolves up to four other short codes with one lookup on the
// next 12 bits. Long streams are decoded from their start and their middle at
// once (see DecodeTwoChains).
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

// A code is k 0-bits, then a 1-bit that starts the rank's own bits: 1rr for
// ranks below 4 (k = 0), otherwise the rank itself, whose leading 1 ends the
// zeros. Its length follows from k alone.
constexpr uint32_t CodeLength(uint32_t k) {
    return k == 0 ? 3 : 2 * k + 2;
}

// The rank a code of CodeLength(k) bits, right-aligned, stands for.
constexpr uint32_t RankOfCode(uint32_t k, uint32_t code) {
    return k == 0 ? (code & 3u) : code;
}

// Number of 0-bits that open the code of a rank.
constexpr uint32_t ZeroCount(uint32_t rank) {
    uint32_t significant = 0;
    for (uint32_t r = rank; r != 0; r >>= 1) ++significant;
    return rank < 4 ? 0 : significant - 2;
}

// The code as a right-aligned value of CodeLength bits.
constexpr uint32_t CodeBits(uint32_t rank) {
    return rank < 4 ? (4 | rank) : rank;
}

// The longest code has six 0-bits; seven read as a broken stream.
constexpr uint32_t kMaxZeros = 6;
constexpr uint32_t kLongestCode = CodeLength(kMaxZeros);

// Per source byte: code in bits 4 and up, length in bits 0..3.
struct ByteCodes {
    uint32_t packed[256];
};

constexpr ByteCodes MakeByteCodes() {
    ByteCodes codes{};
    for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t rank = kRank.value[b];
        codes.packed[b] = (CodeBits(rank) << 4) | CodeLength(ZeroCount(rank));
    }
    return codes;
}

constexpr ByteCodes kByteCodes = MakeByteCodes();
static_assert(kByteCodes.packed[0] == ((4u << 4) | 3u), "the zero byte codes as 100");
static_assert((kByteCodes.packed[0x80] & 15u) == CodeLength(kMaxZeros), "high bytes take 14 bits");

// The zero byte's code, 100, repeated from bit 63 down: a buffer whose front
// matches it in 3m bits starts with m zero bytes.
constexpr uint64_t kZeroCodes = 0x9249249249249249ull;
// Eight zero bytes as 24 code bits, right-aligned.
constexpr uint64_t kEightZeroCodes = kZeroCodes >> 40;
constexpr uint32_t kEightZeroBits = 24;

void StoreBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint64_t LoadBigEndian64(const uint8_t* p) {
#if (defined(__GNUC__) || defined(__clang__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    __builtin_memcpy(&v, p, sizeof v);  // one load; the bytes are read as a number, not a record
    return __builtin_bswap64(v);
#else
    uint64_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
#endif
}

void StoreBigEndian64(uint8_t* p, uint64_t v) {
#if (defined(__GNUC__) || defined(__clang__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
    __builtin_memcpy(p, &v, sizeof v);  // one store of a number, as in the load above
#else
    for (uint32_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
#endif
}

// A plain copy between regions that do not overlap.
void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_memcpy(to, from, count);
#else
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
#endif
}

// True when the eight bytes at p are all zero.
bool EightZeros(const uint8_t* p) {
    return LoadBigEndian64(p) == 0;
}

// The zero bytes at the front of source (left bytes), 32 and then eight at a
// time while they last.
uint32_t ZeroRunLength(const uint8_t* source, uint32_t left) {
    uint32_t count = 0;
    while (count + 32 <= left &&
           (LoadBigEndian64(source + count) | LoadBigEndian64(source + count + 8) |
            LoadBigEndian64(source + count + 16) | LoadBigEndian64(source + count + 24)) == 0) {
        count += 32;
    }
    while (count + 8 <= left && EightZeros(source + count)) count += 8;
    while (count < left && source[count] == 0) ++count;
    return count;
}

// 64 bits of zero codes whose first bit is bit `phase` (0..2) of a code.
constexpr uint64_t kZeroCodesFrom[3] = {kZeroCodes, kZeroCodes >> 2, kZeroCodes >> 1};

// Inside a run the stream only repeats the zero code, so whole words of it are
// written from kZeroCodesFrom. Appends the codes of `zeros` zero bytes to the
// `pending` bits of buffer, which must make at least 64 bits together; writes
// every completed word at stream and returns the bytes written. Leaves fewer
// than 32 bits pending.
uint32_t CodeZeroRun(uint32_t zeros, uint64_t& buffer, uint32_t& pending, uint8_t* stream) {
    uint32_t left = 3 * zeros - (64 - pending);  // code bits after the first word
    const uint64_t first =
        pending == 0 ? kZeroCodes : (buffer << (64 - pending)) | (kZeroCodes >> pending);
    StoreBigEndian64(stream, first);
    uint32_t written = 8;
    uint32_t phase = (64 - pending) % 3;
    for (; left >= 64; left -= 64) {
        StoreBigEndian64(stream + written, kZeroCodesFrom[phase]);
        written += 8;
        phase = phase == 2 ? 0 : phase + 1;  // 64 bits move the phase on by one
    }
    if (left >= 32) {
        StoreBigEndian32(stream + written, static_cast<uint32_t>(kZeroCodesFrom[phase] >> 32));
        written += 4;
        left -= 32;
        phase = phase == 0 ? 2 : phase - 1;  // 32 bits: by two
    }
    buffer = left == 0 ? 0 : kZeroCodesFrom[phase] >> (64 - left);
    pending = left;
    return written;
}

// For a branch taken on few of the steps, so that the compiler keeps its code
// out of the common path (zero runs, against the byte steps of a text body).
#if defined(__GNUC__) || defined(__clang__)
#define HL_RARELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#else
#define HL_RARELY(condition) (condition)
#endif

// The five bytes in front of every compressed body: the method, then n in
// four 7-bit groups, most significant first.
struct FormHeader {
    uint8_t method;
    uint32_t n;
};

void WriteHeader(uint8_t* destination, uint8_t method, uint32_t n) {
    destination[0] = method;
    destination[1] = static_cast<uint8_t>((n >> 21) & 0x7F);
    destination[2] = static_cast<uint8_t>((n >> 14) & 0x7F);
    destination[3] = static_cast<uint8_t>((n >> 7) & 0x7F);
    destination[4] = static_cast<uint8_t>(n & 0x7F);
}

// The high bit of each length byte is not part of n.
FormHeader ReadHeader(const uint8_t* source) {
    uint32_t n = 0;
    for (uint32_t i = 1; i < kCompressedHeaderSize; ++i) n = (n << 7) | (source[i] & 0x7Fu);
    return FormHeader{source[0], n};
}

int32_t StoreBody(const uint8_t* source, uint32_t n, uint8_t* destination) {
    WriteHeader(destination, kMethodStored, n);
    uint8_t* out = destination + kCompressedHeaderSize;
    for (uint32_t i = 0; i < n; ++i) out[i] = kRank.value[source[i]];
    return static_cast<int32_t>(n + kCompressedHeaderSize);
}

// Writes the codes of source at destination + 5. Returns the number of stream
// bytes, or -1 once the stream can no longer end within n - 4 bytes (coding
// does not pay). Never writes more than n - 3 stream bytes.
int32_t CodeBody(const uint8_t* source, uint32_t n, uint8_t* destination) {
    const uint32_t limit = n - 4;  // n >= 10
    // Every byte takes at least 3 bits, so the stream can still end within
    // limit bytes while 8 * written + pending - 3 * i stays at most this.
    const uint32_t slack = 8 * limit + 7 - 3 * n;
    uint8_t* const stream = destination + kCompressedHeaderSize;
    uint32_t written = 0;
    uint64_t buffer = 0;  // the newest `pending` bits, right-aligned
    uint32_t pending = 0;

    uint32_t i = 0;
    // Each step adds at most 28 bits to fewer than 32, so the buffer stays
    // below 60 bits.
    while (i + 2 <= n) {
        if (HL_RARELY(i + 8 <= n && EightZeros(source + i))) {
            const uint32_t zeros = ZeroRunLength(source + i, n - i);
            if (pending + 3 * zeros >= 64) {
                // Zero bytes keep the sum as it is, so one check covers the run.
                if (8 * written + pending - 3 * i > slack) return -1;
                written += CodeZeroRun(zeros, buffer, pending, stream + written);
                i += zeros;
                continue;
            }
            buffer = (buffer << kEightZeroBits) | kEightZeroCodes;
            pending += kEightZeroBits;
            i += 8;
        } else {
            const uint32_t a = kByteCodes.packed[source[i]];
            const uint32_t b = kByteCodes.packed[source[i + 1]];
            buffer = (buffer << (a & 15u)) | (a >> 4);
            buffer = (buffer << (b & 15u)) | (b >> 4);
            pending += (a & 15u) + (b & 15u);
            i += 2;
        }
        if (pending >= 32) {
            if (8 * written + pending - 3 * i > slack) return -1;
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

// Reads the stream most significant bit first; never past its end.
class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    // Tops the buffer up to 56-63 valid bits, or to every bit left. Never 64:
    // a round may take every valid bit, and a shift by 64 is undefined.
    void Refill() {
        if (length_ - position_ >= 8) {
            buffer_ |= LoadBigEndian64(data_ + position_) >> valid_;
            position_ += (63 - valid_) >> 3;
            valid_ |= 56;
            return;
        }
        while (valid_ < 56 && position_ < length_) {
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

    const uint8_t* Data() const { return data_; }
    uint32_t Length() const { return length_; }
    uint32_t BitPosition() const { return 8 * position_ - valid_; }
    // Moves to a bit position at or after the current one, within the stream.
    void Seek(uint32_t bitPosition) {
        position_ = bitPosition >> 3;
        buffer_ = 0;
        valid_ = 0;
        Refill();
        Consume(bitPosition & 7u);
    }

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t position_ = 0;
    uint64_t buffer_ = 0;  // left-aligned: the next bit is bit 63
    uint32_t valid_ = 0;
};

// Inside a long run of zero bytes the stream repeats every 3 bytes (eight
// codes of 100). With at least 33 bits of such codes just consumed, writes
// every further zero byte the repetition shows, at most `room`, at
// destination; returns their number.
constexpr uint32_t kRunBytesBefore = 11;  // 33 bits: the 3 bytes before the current one
constexpr uint32_t kZerosPerWord = 24;    // whole words past the 64 / 3 zeros of 8 stream bytes
// The reader is passed by its parts so that the callers' readers stay in registers.
uint32_t TakeZeroRun(const uint8_t* stream, uint32_t length, uint32_t from, uint8_t* destination,
                     uint32_t room) {
    uint32_t at = from >> 3;  // bits before `from` in this byte belong to the run
    // Zero bytes shown once the stream bytes before `at` repeat.
    auto zerosUpTo = [from](uint32_t byte) { return 8 * byte > from ? (8 * byte - from) / 3 : 0; };
    uint32_t covered = 0;  // bytes of destination already zero
    while (at + 8 <= length && zerosUpTo(at) + kZerosPerWord <= room &&
           LoadBigEndian64(stream + at) == LoadBigEndian64(stream + at - 3)) {
        const uint32_t done = zerosUpTo(at);
        for (uint32_t j = 0; j < kZerosPerWord; j += 4) StoreU32(destination + done + j, 0);
        covered = done + kZerosPerWord;
        at += 8;
    }
    if (at + 8 <= length) {
        // The repeating bytes at the front of the next eight.
        // (The low bit set: eight equal bytes count as seven, which is still true.)
        const uint64_t differ = LoadBigEndian64(stream + at) ^ LoadBigEndian64(stream + at - 3);
        at += LeadingZeros64(differ | 1u) / 8;
    } else {
        while (at < length && stream[at] == stream[at - 3]) ++at;
    }
    uint32_t zeros = zerosUpTo(at);
    if (zeros > room) zeros = room;
    // At most 8 stream bytes past what the loop wrote: fewer than 24 zero bytes.
    if (zeros > covered) {
        if (covered + kZerosPerWord <= room) {
            for (uint32_t j = 0; j < kZerosPerWord; j += 4) StoreU32(destination + covered + j, 0);
        } else {
            for (uint32_t j = covered; j < zeros; ++j) destination[j] = 0;
        }
    }
    return zeros;
}

// The hot paths below are inlined even where they are used twice, so that each
// decoder's state stays in registers.
#if defined(__GNUC__) || defined(__clang__)
#define HL_HOT_INLINE inline __attribute__((always_inline))
#else
#define HL_HOT_INLINE inline
#endif

// One code from a freshly refilled reader; -1 for a run of 7 zeros or a code
// cut off by the end of the stream.
HL_HOT_INLINE int32_t DecodeOne(BitReader& reader) {
    const uint64_t bits = reader.Peek();
    const uint32_t k = LeadingZeros64(bits);
    if (k > kMaxZeros) return -1;
    const uint32_t length = CodeLength(k);
    if (length > reader.Valid()) return -1;
    reader.Consume(length);
    return kRank.value[RankOfCode(k, static_cast<uint32_t>(bits >> (64 - length)))];
}

// The zero bytes the codes at the front of a freshly refilled reader stand
// for (at most 21).
constexpr uint32_t kMaxZeroBytesPerRefill = 64 / 3;
uint32_t LeadingZeroBytes(const BitReader& reader) {
    uint32_t matching = LeadingZeros64(reader.Peek() ^ kZeroCodes);
    if (matching > reader.Valid()) matching = reader.Valid();
    return matching / 3;
}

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
            const uint32_t length = CodeLength(k);
            if (length > left) break;
            const uint32_t rank = RankOfCode(k, rest >> (left - length));
            bytes |= static_cast<uint32_t>(kRank.value[rank]) << (8 * count);
            used += length;
            ++count;
        }
        table.entry[window] =
            PeekEntry{bytes, static_cast<uint8_t>(count), static_cast<uint8_t>(used)};
    }
    return table;
}

constexpr PeekTable kPeek = MakePeekTable();

// One step at the front of bits: every code within the next 12 bits, or else
// the one longer code, written at destination + out; shifts them out. At most
// 14 bits and four bytes; `broken` turns nonzero for a code that opens with
// seven 0-bits.
inline void TakeStep(uint64_t& bits, uint32_t& used, uint8_t* destination, uint32_t& out,
                     uint32_t& broken) {
    const PeekEntry& entry = kPeek.entry[bits >> (64 - kPeekBits)];
    uint32_t taken = entry.bits;
    if (entry.count != 0) {
        StoreU32(destination + out, entry.bytes);
        out += entry.count;
    } else {
        // A set bit after the seventh keeps a broken code's length in range.
        const uint32_t k = LeadingZeros64(bits | (1ull << (62 - kMaxZeros)));
        broken |= k > kMaxZeros ? 1u : 0u;
        taken = CodeLength(k);
        const uint32_t code = static_cast<uint32_t>(bits >> (64 - taken));
        destination[out++] = kRank.value[code & 0xFFu];  // k >= 6 here: the code is the rank
    }
    bits <<= taken;
    used += taken;
}

// A decoder's place: its reader and the bytes it has written at `output`,
// which has room for `limit` of them.
struct Chain {
    BitReader reader;
    uint8_t* output;
    uint32_t out;
    uint32_t limit;
};

enum class Round : uint8_t { kCodes, kZeroRun, kBroken };

constexpr uint32_t kZeroStore = 4 * ((kMaxZeroBytesPerRefill + 3) / 4);  // whole words
constexpr uint32_t kNoStop = 0xFFFFFFFFu;

// Decodes the codes of one refill, or one run of zero bytes, never moving past
// bit `stop` (when the chain is at least a refill before it, whole refills are
// taken; closer, one code at a time, so the chain halts on the first code
// boundary at or after it). kBroken, with the chain as it was, for a code that
// opens with seven 0-bits or is cut off by the end of the stream.
template <bool kBounded>
HL_HOT_INLINE Round DecodeRound(Chain& chain, uint32_t stop) {
    BitReader& reader = chain.reader;
    uint8_t* const destination = chain.output;
    uint32_t out = chain.out;
    reader.Refill();
    const uint32_t ahead = kBounded ? stop - reader.BitPosition() : kNoStop;  // never behind
    if (chain.limit - out >= kZeroStore && reader.Valid() >= 4 * CodeLength(kMaxZeros) &&
        (!kBounded || ahead >= 64)) {
        const uint32_t zeros = LeadingZeroBytes(reader);
        if (zeros >= 4) {
            for (uint32_t j = 0; j < kZeroStore; j += 4) StoreU32(destination + out + j, 0);
            out += zeros;
            reader.Consume(3 * zeros);
            if (zeros >= kRunBytesBefore) {
                uint32_t room = chain.limit - out;
                if (kBounded) {
                    const uint32_t before = (ahead - 3 * zeros) / 3;  // zero codes before the stop
                    if (room > before) room = before;
                }
                const uint32_t from = reader.BitPosition();
                const uint32_t more =
                    TakeZeroRun(reader.Data(), reader.Length(), from, destination + out, room);
                if (more != 0) reader.Seek(from + 3 * more);
                out += more;
            }
            chain.out = out;
            return Round::kZeroRun;
        }
        // Four steps of at most 14 bits fit in the 56 of one refill.
        uint64_t bits = reader.Peek();
        uint32_t used = 0;
        uint32_t broken = 0;
        TakeStep(bits, used, destination, out, broken);
        TakeStep(bits, used, destination, out, broken);
        TakeStep(bits, used, destination, out, broken);
        TakeStep(bits, used, destination, out, broken);
        // Text codes are short enough for a fifth more often than not.
        if (used + kLongestCode <= reader.Valid() && chain.limit - out >= kMaxPerPeek) {
            TakeStep(bits, used, destination, out, broken);
        }
        if (broken != 0) return Round::kBroken;
        reader.Consume(used);
        chain.out = out;
        return Round::kCodes;
    }
    const int32_t byte = DecodeOne(reader);
    if (byte < 0) return Round::kBroken;
    destination[out] = static_cast<uint8_t>(byte);
    chain.out = out + 1;
    return Round::kCodes;
}

// A chain reduced to what the steps of StepBoth change.
struct Lane {
    uint32_t bit;  // position in the stream
    uint32_t out;  // bytes written at the chain's output
};

// The stream bits from `bit` on; 57 of them at least.
HL_HOT_INLINE uint64_t LaneBits(const uint8_t* stream, uint32_t bit) {
    return LoadBigEndian64(stream + (bit >> 3)) << (bit & 7u);
}
constexpr uint32_t kMaxLaneZeros = 57 / 3;

// Takes the run of zero bytes at the front of `bits` (eleven or more), at
// most `most` of them, for a lane with kZeroStore bytes of room.
Lane TakeLaneZeros(const uint8_t* stream, uint32_t length, Lane lane, uint8_t* output,
                   uint32_t most, uint64_t bits) {
    uint32_t zeros = LeadingZeros64(bits ^ kZeroCodes) / 3;  // 21 at most
    if (zeros > kMaxLaneZeros) zeros = kMaxLaneZeros;        // of the 57 valid bits
    if (zeros > most) zeros = most;
    for (uint32_t j = 0; j < kZeroStore; j += 4) StoreU32(output + lane.out + j, 0);
    lane.bit += 3 * zeros;
    lane.out += zeros;
    if (zeros >= kRunBytesBefore) {
        const uint32_t more =
            TakeZeroRun(stream, length, lane.bit, output + lane.out, most - zeros);
        lane.bit += 3 * more;
        lane.out += more;
    }
    return lane;
}

// Where both chains are far from every end, rounds of four table steps on each
// with no other check: the two dependency chains overlap. Stops before a round
// that could reach the end of the stream, of either room or `stop`, that
// starts a long run of zero bytes (one chain alone takes it faster) or that
// meets a broken code; the chains are then as after the last whole round.
void StepBoth(Chain& first, Chain& second, uint32_t stop) {
    constexpr uint32_t kRoundBits = 4 * kLongestCode;  // at most 56 of the 57
    constexpr uint32_t kRoundBytes = kZeroStore;
    const uint8_t* const stream = first.reader.Data();
    uint8_t* const outA = first.output;
    uint8_t* const outB = second.output;
    const uint32_t lengthA = first.reader.Length();
    const uint32_t lengthB = second.reader.Length();
    if (lengthA < 8 || lengthB < 8 || first.limit < kRoundBytes || second.limit < kRoundBytes ||
        stop < kRoundBits)
        return;
    const uint32_t lastByteA = lengthA - 8;  // the last 8-byte loads
    const uint32_t lastByteB = lengthB - 8;
    const uint32_t lastOutA = first.limit - kRoundBytes;
    const uint32_t lastOutB = second.limit - kRoundBytes;
    const uint32_t lastBitA = stop - kRoundBits;
    Lane a{first.reader.BitPosition(), first.out};
    Lane b{second.reader.BitPosition(), second.out};
    uint32_t rounds = 0;
    while (a.bit <= lastBitA && (a.bit >> 3) <= lastByteA && (b.bit >> 3) <= lastByteB &&
           a.out <= lastOutA && b.out <= lastOutB) {
        uint64_t bitsA = LaneBits(stream, a.bit);
        uint64_t bitsB = LaneBits(stream, b.bit);
        // A long run of zero bytes (eleven codes at the front): one chain takes
        // it whole while the other waits, which is faster than steps.
        if (((bitsA ^ kZeroCodes) >> 31) == 0) {
            const uint32_t room = first.limit - a.out;
            const uint32_t before = (stop - a.bit) / 3;  // zero codes before the stop
            a = TakeLaneZeros(stream, lengthA, a, outA, room < before ? room : before, bitsA);
            ++rounds;
            continue;
        }
        if (((bitsB ^ kZeroCodes) >> 31) == 0) {
            b = TakeLaneZeros(stream, lengthB, b, outB, second.limit - b.out, bitsB);
            ++rounds;
            continue;
        }
        uint32_t usedA = 0;
        uint32_t usedB = 0;
        uint32_t nextA = a.out;
        uint32_t nextB = b.out;
        uint32_t broken = 0;
        TakeStep(bitsA, usedA, outA, nextA, broken);
        TakeStep(bitsB, usedB, outB, nextB, broken);
        TakeStep(bitsA, usedA, outA, nextA, broken);
        TakeStep(bitsB, usedB, outB, nextB, broken);
        TakeStep(bitsA, usedA, outA, nextA, broken);
        TakeStep(bitsB, usedB, outB, nextB, broken);
        TakeStep(bitsA, usedA, outA, nextA, broken);
        TakeStep(bitsB, usedB, outB, nextB, broken);
        if (broken != 0) break;
        a = Lane{a.bit + usedA, nextA};
        b = Lane{b.bit + usedB, nextB};
        ++rounds;
    }
    if (rounds == 0) return;
    first.reader.Seek(a.bit);
    first.out = a.out;
    second.reader.Seek(b.bit);
    second.out = b.out;
}

// Long streams are decoded from two places at once: `first` from the start
// and `second` from the middle, into the room past n, each in a dependency
// chain of its own that the processor overlaps with the other. Where the
// middle falls inside a code, `second` decodes out of step until the codes
// bring it back in; its bytes count only once `first` lands exactly on a code
// boundary `second` went through (its checkpoint), and are then moved in
// place. Whatever `second` does, the result is the one decoder's.
//
// Streams of fewer bytes, or a destination with less room past n, are
// decoded by one chain.
constexpr uint32_t kTwoChainStream = 512;
constexpr uint32_t kTwoChainRoom = 256;
// The checkpoint: where `second` has taken a run of zero bytes after at least
// kSettleCodes codes (its codes are then very likely in step), or else after
// kCheckpointCodes codes.
constexpr uint32_t kSettleCodes = 16;
constexpr uint32_t kCheckpointCodes = 64;
// A broken code before the checkpoint shows `second` out of step: it starts
// again one bit further on, up to kMaxStarts starts in all, while at least
// kMinSecondBits of the stream are left for it.
constexpr uint32_t kMaxStarts = 4;
constexpr uint32_t kMinSecondBits = 8 * 256;

// Runs both chains until `first` reaches the checkpoint (or the end of the
// body, or the start of `second` before any checkpoint). Returns false for a
// broken stream; otherwise `first` is left where the body goes on, at n when
// it is complete. `span` is the length of the stream in bits, at most.
bool DecodeTwoChains(Chain& first, Chain& second, uint32_t n, uint32_t span) {
    uint32_t stop = second.reader.BitPosition();  // first never passes it
    uint32_t checkpointOut = 0;
    bool checkpointed = false;
    bool secondGoing = true;
    uint32_t starts = 1;
    while (first.out < n) {
        if (secondGoing && checkpointed) StepBoth(first, second, stop);
        const uint32_t at = first.reader.BitPosition();
        if (at >= stop) {
            if (!checkpointed || at != stop) return true;  // second out of step: first goes on
            // In step: second's bytes after its checkpoint follow first's.
            uint32_t taken = second.out - checkpointOut;
            if (taken > n - first.out) taken = n - first.out;
            CopyBytes(first.output + first.out, second.output + checkpointOut, taken);
            first.out += taken;
            if (first.out < n) first.reader = second.reader;  // second stopped short
            return true;
        }
        if (DecodeRound<true>(first, stop) == Round::kBroken) return false;
        secondGoing = secondGoing && second.out < second.limit;  // StepBoth may fill the room
        if (!secondGoing) continue;
        const Round round = DecodeRound<false>(second, kNoStop);
        // A broken code, the end of the stream or of the room: nothing more from second.
        secondGoing = round != Round::kBroken && second.out < second.limit;
        if (checkpointed) continue;
        if (!secondGoing) {
            const uint32_t start = second.reader.BitPosition() + 1;
            if (++starts > kMaxStarts || start > span || span - start < kMinSecondBits) {
                return true;
            }
            second.reader.Seek(start);
            second.out = 0;
            secondGoing = true;
            stop = start;
        } else if ((round == Round::kZeroRun && second.out >= kSettleCodes) ||
                   second.out >= kCheckpointCodes) {
            checkpointed = true;
            checkpointOut = second.out;
            stop = second.reader.BitPosition();
        }
    }
    return true;
}

int32_t ExpandCoded(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t n,
                    uint32_t capacity) {
    const uint32_t streamLength = sourceLength - kCompressedHeaderSize;
    const uint8_t* const stream = source + kCompressedHeaderSize;
    Chain first{BitReader(stream, streamLength), destination, 0, n};
    // n codes take at most this many bytes; the rest of a stream is never read.
    const uint32_t needed = (n / 8) * kLongestCode + kLongestCode;
    const uint32_t used = streamLength < needed ? streamLength : needed;
    if (used >= kTwoChainStream && capacity - n >= kTwoChainRoom) {
        Chain second{BitReader(stream, used), destination + n, 0, capacity - n};
        second.reader.Seek(4 * used);  // the middle
        if (!DecodeTwoChains(first, second, n, 8 * used)) return kBodyCorrupt;
    }
    while (first.out < n) {
        if (DecodeRound<false>(first, kNoStop) == Round::kBroken) return kBodyCorrupt;
    }
    return static_cast<int32_t>(n);
}

}  // namespace

#define HL_RANK1(i) kRank.value[i]
#define HL_RANK4(i) HL_RANK1(i), HL_RANK1(i + 1), HL_RANK1(i + 2), HL_RANK1(i + 3)
#define HL_RANK16(i) HL_RANK4(i), HL_RANK4(i + 4), HL_RANK4(i + 8), HL_RANK4(i + 12)
#define HL_RANK64(i) HL_RANK16(i), HL_RANK16(i + 16), HL_RANK16(i + 32), HL_RANK16(i + 48)
constexpr uint8_t RankTable[256] = {HL_RANK64(0), HL_RANK64(64), HL_RANK64(128), HL_RANK64(192)};
#undef HL_RANK64
#undef HL_RANK16
#undef HL_RANK4
#undef HL_RANK1

int32_t CompressBody(const uint8_t* source, uint32_t n, uint8_t* destination, uint32_t capacity) {
    if (n < kMinBodySize) return kBodyTooShort;
    if (n > capacity || capacity - n < kCompressedHeaderSize) return kBodyNoRoom;
    const int32_t streamBytes = CodeBody(source, n, destination);
    if (streamBytes < 0) return StoreBody(source, n, destination);
    WriteHeader(destination, kMethodCoded, n);
    return streamBytes + static_cast<int32_t>(kCompressedHeaderSize);
}

int32_t ExpandBody(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                   uint32_t capacity) {
    if (sourceLength < kCompressedHeaderSize) return kBodyCorrupt;
    const FormHeader header = ReadHeader(source);
    if (header.n > capacity) return kBodyNoRoom;
    if (header.method == kMethodStored) {
        if (sourceLength - kCompressedHeaderSize < header.n) return kBodyCorrupt;
        const uint8_t* in = source + kCompressedHeaderSize;
        for (uint32_t i = 0; i < header.n; ++i) destination[i] = kRank.value[in[i]];
        return static_cast<int32_t>(header.n);
    }
    if (header.method == kMethodCoded)
        return ExpandCoded(source, sourceLength, destination, header.n, capacity);
    return kBodyCorrupt;
}

}  // namespace hl
