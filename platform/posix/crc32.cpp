#include "platform/posix/crc32.h"

namespace hl {
namespace {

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
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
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

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t size) {
    crc = ~crc;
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
    return ~crc;
}

}  // namespace hl
