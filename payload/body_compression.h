// Body compression: a static rank code. Each byte maps through RankTable to a
// rank, written with a prefix code of 3 to 14 bits; bodies that do not shrink
// enough are stored byte for byte (still mapped through RankTable).
#ifndef HOSTLINK_PAYLOAD_BODY_COMPRESSION_H
#define HOSTLINK_PAYLOAD_BODY_COMPRESSION_H

#include <stdint.h>

namespace hl {

// Its own inverse: RankTable[RankTable[x]] == x.
extern const uint8_t RankTable[256];

constexpr uint8_t kMethodCoded = 0x7F;
constexpr uint8_t kMethodStored = 0x3F;
constexpr uint32_t kCompressedHeaderSize = 5;
constexpr uint32_t kMinBodySize = 10;

// Returns the compressed length, -1 when n < 10, -2 when n + 5 > capacity.
int32_t CompressBody(const uint8_t* source, uint32_t n, uint8_t* destination, uint32_t capacity);
// Returns the body length n, -2 when n > capacity, -3 for a bad method or stream.
int32_t ExpandBody(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                   uint32_t capacity);

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_BODY_COMPRESSION_H
