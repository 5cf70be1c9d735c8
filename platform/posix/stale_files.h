// Temporary files the layer writes are named "<prefix><pid>-<n><suffix>", with
// the id of the process that writes them. A process killed while it writes
// one leaves it behind; a later process removes it once that id no longer
// runs. Files of processes that still run are never touched.
#ifndef HOSTLINK_PLATFORM_POSIX_STALE_FILES_H
#define HOSTLINK_PLATFORM_POSIX_STALE_FILES_H

#include <stdint.h>

namespace hl {

// Writes "<prefix><pid>-<n><suffix>" for this process into out; false when
// it does not fit.
bool TemporaryName(char* out, uint32_t size, const char* prefix, uint32_t n, const char* suffix);

// Removes the stale temporary files in the folder dirFd (left open), and with
// nested set in the folders below it, never following a symbolic link.
// Returns how many were removed.
uint32_t RemoveStaleTemporaries(int dirFd, const char* prefix, const char* suffix, bool nested);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_POSIX_STALE_FILES_H
