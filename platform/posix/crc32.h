// CRC-32 with the IEEE 802.3 polynomial (reflected 0xEDB88320), the value
// zlib's crc32 gives. Used by the file service to check every file it moves.
#ifndef HOSTLINK_PLATFORM_POSIX_CRC32_H
#define HOSTLINK_PLATFORM_POSIX_CRC32_H

#include <stdint.h>

namespace hl {

// Continues a running CRC: start with crc = 0, feed the bytes in any slices.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t size);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_POSIX_CRC32_H
