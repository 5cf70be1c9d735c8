// Paths of the Win32 layer: 8-bit text of the terminal (the process's code
// page) turned into wide paths with '\' separators, and the checks that keep
// the terminal's files below its root.
#ifndef HOSTLINK_PLATFORM_WIN32_WIDE_PATHS_H
#define HOSTLINK_PLATFORM_WIN32_WIDE_PATHS_H

#include <stdint.h>
#include <wchar.h>

namespace hl {

constexpr uint32_t kWidePathMax = 2048;  // root (1023 bytes), a separator, a terminal path

// Converts text to a wide path in out, '/' becoming '\'; false when it does
// not convert or fit.
bool WidePath(const char* text, wchar_t* out, uint32_t size);
// Appends '\' and the wide form of part to path; false when it does not fit.
bool AppendPart(wchar_t* path, uint32_t size, const char* part);
// The narrow form of a wide name (for the sweep's name test); false when it
// has no exact one.
bool NarrowName(const wchar_t* name, char* out, uint32_t size);

// True when the path names a link or junction (a reparse point).
bool IsReparsePoint(const wchar_t* path);
// True when no part from the end of root on (root itself excluded) is a
// reparse point; path must start with root.
bool NoReparseBelow(const wchar_t* path, uint32_t rootLength);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_WIN32_WIDE_PATHS_H
