// CRC-32 with the IEEE 802.3 polynomial (reflected 0xEDB88320), the value
// zlib's crc32 gives. Used by the file service to check every file it moves.
#ifndef HOSTLINK_PLATFORM_TERMINAL_CRC32_H
#define HOSTLINK_PLATFORM_TERMINAL_CRC32_H

#include <stdint.h>

namespace hl {

// Continues a running CRC: start with crc = 0, feed the bytes in any slices.
// Takes the fastest way this processor offers.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, uint32_t size);

// The ways: sixteen table lookups per sixteen bytes, which runs everywhere;
// and on x86-64, carry-less multiplication folding 16 bytes (pclmul) or 64
// bytes (avx512f with vpclmulqdq) per step, for runs of 64 or 256 bytes and
// more, the rest going by the tables.
enum class Crc32Way : uint8_t { kTables, kFold128, kFold512 };

// Tests and benchmarks: whether a way runs on this processor, and Crc32Update
// by that way only (which must run here).
bool Crc32WayRunsHere(Crc32Way way);
uint32_t Crc32UpdateBy(Crc32Way way, uint32_t crc, const uint8_t* data, uint32_t size);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_CRC32_H
