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

// Failures of the two calls below; any other result is a length.
constexpr int32_t kBodyTooShort = -1;  // compress: the body is below kMinBodySize
constexpr int32_t kBodyNoRoom = -2;    // the body (or its form) does not fit the capacity
constexpr int32_t kBodyCorrupt = -3;   // expand: bad method byte, bad or short stream

// Returns the compressed length, kBodyTooShort or kBodyNoRoom (n + 5 > capacity).
[[nodiscard]] int32_t CompressBody(const uint8_t* source, uint32_t n, uint8_t* destination,
                                   uint32_t capacity);
// Returns the body length n, kBodyNoRoom (n > capacity) or kBodyCorrupt.
// Bytes from n up to capacity may be overwritten: a long coded stream is
// decoded from its middle too, into that room.
[[nodiscard]] int32_t ExpandBody(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                 uint32_t capacity);

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_BODY_COMPRESSION_H
