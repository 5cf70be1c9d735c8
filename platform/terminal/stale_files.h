// Temporary files the layer writes are named "<prefix><pid>-<n><suffix>", with
// the id of the process that writes them. A process killed while it writes
// one leaves it behind; a later process removes it once that id no longer
// runs (OsRemoveStaleFiles). Files of processes that still run are never touched.
#ifndef HOSTLINK_PLATFORM_TERMINAL_STALE_FILES_H
#define HOSTLINK_PLATFORM_TERMINAL_STALE_FILES_H

#include <stdint.h>

namespace hl {

// Writes "<prefix><pid>-<n><suffix>" for this process into out; false when
// it does not fit.
bool TemporaryName(char* out, uint32_t size, const char* prefix, uint32_t n, const char* suffix);

// True when name is such a temporary name of a process that no longer runs.
bool StaleTemporary(const char* name, const char* prefix, const char* suffix);

// Folders below the root are at most this deep (a terminal path has at most
// 259 bytes); the sweeps leave deeper ones alone.
constexpr uint32_t kStaleNestingMax = 130;

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_STALE_FILES_H
