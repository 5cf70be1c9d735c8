#include "platform/posix/crc32.h"

namespace hl {
namespace {

struct Crc32Table {
    uint32_t entry[256];
};

constexpr Crc32Table MakeCrc32Table() {
    Crc32Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table.entry[i] = c;
    }
    return table;
}

constexpr Crc32Table kCrc32Table = MakeCrc32Table();

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t size) {
    crc = ~crc;
    for (uint32_t i = 0; i < size; ++i) crc = kCrc32Table.entry[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

}  // namespace hl
