#include "platform/win32/wide_paths.h"

#include <windows.h>

namespace hl {

bool WidePath(const char* text, wchar_t* out, uint32_t size) {
    int n =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(size));
    if (n <= 0) return false;
    for (wchar_t* p = out; *p != L'\0'; ++p) {
        if (*p == L'/') *p = L'\\';
    }
    return true;
}

bool AppendPart(wchar_t* path, uint32_t size, const char* part) {
    uint32_t used = static_cast<uint32_t>(wcslen(path));
    if (used + 2 >= size) return false;
    if (used > 0 && path[used - 1] != L'\\') path[used++] = L'\\';
    return WidePath(part, path + used, size - used);
}

bool NarrowName(const wchar_t* name, char* out, uint32_t size) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, 0, name, -1, out, static_cast<int>(size), nullptr, &lossy);
    return n > 0 && !lossy;
}

bool IsReparsePoint(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool NoReparseBelow(const wchar_t* path, uint32_t rootLength) {
    wchar_t prefix[kWidePathMax];
    uint32_t n = static_cast<uint32_t>(wcslen(path));
    if (n >= kWidePathMax) return false;
    for (uint32_t i = rootLength + 1; i <= n; ++i) {
        if (i == n || path[i] == L'\\') {
            wmemcpy(prefix, path, i);
            prefix[i] = L'\0';
            if (IsReparsePoint(prefix)) return false;
        }
    }
    return true;
}

}  // namespace hl
