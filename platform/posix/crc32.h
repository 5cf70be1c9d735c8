// CRC-32 with the IEEE 802.3 polynomial (reflected 0xEDB88320), the value
// zlib's crc32 gives. Used by the file service to check every file it moves.
#ifndef HOSTLINK_PLATFORM_POSIX_CRC32_H
#define HOSTLINK_PLATFORM_POSIX_CRC32_H

#include <stdint.h>

namespace hl {

// Continues a running CRC: start with crc = 0, feed the bytes in any slices.
// On x86-64 processors with carry-less multiplication, runs of at least
// kCrc32FoldMin bytes fold in sixteen bytes at a time; elsewhere, and for
// shorter runs, sixteen table lookups take sixteen bytes.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t size);

enum : uint32_t { kCrc32FoldMin = 64 };

// Tests and benchmarks: the table form alone, and whether Crc32Update folds
// on this processor.
uint32_t Crc32UpdateByTables(uint32_t crc, const uint8_t* data, uint32_t size);
bool Crc32FoldsHere();

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_POSIX_CRC32_H
