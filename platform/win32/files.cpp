// Files and folders on Windows: wide paths, binary handles, atomic and
// durable replacement (FlushFileBuffers, then MoveFileExW with
// REPLACE_EXISTING and WRITE_THROUGH). Folders of the file service are wide
// paths held in a small table, walked part by part from the root; a link or
// junction anywhere below the root refuses the path, and so do the names the
// system would take for a device or alter (trailing dots and blanks).
// Winsock 2 before windows.h, which would bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

#include <string.h>

#include "platform/terminal/stale_files.h"
#include "platform/terminal/terminal_os.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/wide_paths.h"

namespace hl {
namespace {

HANDLE Handle(OsHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

OsHandle FromHandle(HANDLE h, int* error) {
    if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<OsHandle>(h);
    *error = static_cast<int>(GetLastError());
    return kNoHandle;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ------------------------------------------------------------ folder table

constexpr int32_t kFolders = 8;
struct Folder {
    bool used;
    wchar_t path[kWidePathMax];
};
Folder gFolders[kFolders];

Folder* FolderOf(OsHandle h) {
    return h >= 0 && h < kFolders && gFolders[h].used ? &gFolders[h] : nullptr;
}

OsHandle NewFolder(const wchar_t* path, int* error) {
    for (int32_t i = 0; i < kFolders; ++i) {
        if (!gFolders[i].used) {
            gFolders[i].used = true;
            wcscpy(gFolders[i].path, path);
            return i;
        }
    }
    *error = ERROR_TOO_MANY_OPEN_FILES;
    return kNoHandle;
}

// The wide path of name in the folder; false with *error when there is none.
bool PathIn(OsHandle folder, const char* name, wchar_t* path, int* error) {
    Folder* f = FolderOf(folder);
    if (f == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    wcscpy(path, f->path);
    if (!AppendPart(path, kWidePathMax, name)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    return true;
}

bool IsFolder(const wchar_t* path, int* error) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = static_cast<int>(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *error = ERROR_DIRECTORY;
        return false;
    }
    return true;
}

// Opens a file of a full wide path: a plain file only, never through a reparse point.
HANDLE OpenPlain(const wchar_t* path, DWORD access, DWORD disposition, bool* plain) {
    HANDLE h =
        SystemCalls().createFileW(path, access, kShareAll, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info;
    *plain =
        GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    return h;
}

bool ReservedDevice(const char* part, uint32_t n) {
    // The name before its first dot, without the blanks the system drops.
    uint32_t base = 0;
    while (base < n && part[base] != '.') ++base;
    while (base > 0 && part[base - 1] == ' ') --base;
    char upper[5];
    if (base < 3 || base > 4) return false;
    for (uint32_t i = 0; i < base; ++i) {
        char c = part[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    upper[base] = '\0';
    static const char* const kThree[] = {"CON", "PRN", "AUX", "NUL"};
    if (base == 3) {
        for (const char* name : kThree) {
            if (strcmp(upper, name) == 0) return true;
        }
        return false;
    }
    return (strncmp(upper, "COM", 3) == 0 || strncmp(upper, "LPT", 3) == 0) && upper[3] >= '1' &&
           upper[3] <= '9';
}

uint32_t Sweep(wchar_t* folder, const char* prefix, const char* suffix, bool nested,
               uint32_t depth) {
    uint32_t length = static_cast<uint32_t>(wcslen(folder));
    if (length + 3 >= kWidePathMax) return 0;
    wcscpy(folder + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(folder, &found);
    folder[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return 0;
    uint32_t removed = 0;
    do {
        const wchar_t* name = found.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
        uint32_t nameLength = static_cast<uint32_t>(wcslen(name));
        if (length + 1 + nameLength + 1 > kWidePathMax) continue;
        folder[length] = L'\\';
        wcscpy(folder + length + 1, name);
        char narrow[MAX_PATH * 2];
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!directory && NarrowName(name, narrow, sizeof narrow) &&
            StaleTemporary(narrow, prefix, suffix)) {
            if (DeleteFileW(folder)) ++removed;
        } else if (directory && !link && nested && depth < kStaleNestingMax) {
            removed += Sweep(folder, prefix, suffix, nested, depth + 1);
        }
        folder[length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

}  // namespace

bool OsIsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool OsIsAbsolute(const char* path) {
    if (OsIsSeparator(path[0])) return true;  // also \\server\share
    const char c = path[0];
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

bool OsNamePartAcceptable(const char* part, uint32_t n) {
    if (n == 0) return false;
    if (part[n - 1] == '.' || part[n - 1] == ' ') return false;  // the system would drop them
    return !ReservedDevice(part, n);
}

OsHandle OsOpenRead(const char* path, int* error) {
    wchar_t wide[kWidePathMax];
    if (!WidePath(path, wide, kWidePathMax)) {
        *error = ERROR_INVALID_NAME;
        return kNoHandle;
    }
    return FromHandle(SystemCalls().createFileW(wide, GENERIC_READ, kShareAll, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                      error);
}

OsHandle OsCreateExclusive(const char* path, OsHandle, int* error) {
    wchar_t wide[kWidePathMax];
    if (!WidePath(path, wide, kWidePathMax)) {
        *error = ERROR_INVALID_NAME;
        return kNoHandle;
    }
    return FromHandle(SystemCalls().createFileW(wide, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr),
                      error);
}

int32_t OsRead(OsHandle file, void* buf, uint32_t size, int* error) {
    DWORD got = 0;
    if (!ReadFile(Handle(file), buf, size, &got, nullptr)) {
        *error = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<int32_t>(got);
}

bool OsWriteAll(OsHandle file, const void* data, uint32_t n, int* error) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        DWORD wrote = 0;
        if (!SystemCalls().writeFile(Handle(file), p, n, &wrote, nullptr)) {
            *error = static_cast<int>(GetLastError());
            return false;
        }
        if (wrote == 0) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        p += wrote;
        n -= wrote;
    }
    return true;
}

bool OsFlush(OsHandle file, int* error) {
    if (SystemCalls().flushFileBuffers(Handle(file))) return true;
    *error = static_cast<int>(GetLastError());
    return false;
}

bool OsClose(OsHandle file, int* error) {
    if (CloseHandle(Handle(file))) return true;
    *error = static_cast<int>(GetLastError());
    return false;
}

bool OsReplace(const char* from, const char* to, int* error) {
    wchar_t wideFrom[kWidePathMax];
    wchar_t wideTo[kWidePathMax];
    if (!WidePath(from, wideFrom, kWidePathMax) || !WidePath(to, wideTo, kWidePathMax)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    if (SystemCalls().moveFileExW(wideFrom, wideTo,
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *error = static_cast<int>(GetLastError());
    return false;
}

bool OsRemove(const char* path) {
    wchar_t wide[kWidePathMax];
    return WidePath(path, wide, kWidePathMax) && DeleteFileW(wide);
}

void OsSyncFolderOf(const char*) {
    // MOVEFILE_WRITE_THROUGH has already made the rename durable.
}

OsFolderState OsCheckFolder(const char* path, int* error) {
    wchar_t wide[kWidePathMax];
    if (!WidePath(path, wide, kWidePathMax)) {
        *error = ERROR_INVALID_NAME;
        return OsFolderState::kUnusable;
    }
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = static_cast<int>(GetLastError());
        return OsFolderState::kUnusable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *error = ERROR_DIRECTORY;
        return OsFolderState::kUnusable;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        *error = ERROR_ACCESS_DENIED;
        return OsFolderState::kReadOnly;
    }
    return OsFolderState::kUsable;
}

uint32_t OsRemoveStaleFiles(const char* folder, const char* prefix, const char* suffix,
                            bool nested) {
    wchar_t wide[kWidePathMax];
    if (!WidePath(folder, wide, kWidePathMax)) return 0;
    return Sweep(wide, prefix, suffix, nested, 0);
}

OsHandle OsOpenTerminalFile(const char* root, const char* below, OsFileMode mode, int* error) {
    wchar_t path[kWidePathMax];
    if (!WidePath(root, path, kWidePathMax)) {
        *error = ERROR_INVALID_NAME;
        return kNoHandle;
    }
    uint32_t rootLength = static_cast<uint32_t>(wcslen(path));
    while (rootLength > 0 && path[rootLength - 1] == L'\\') path[--rootLength] = L'\0';
    if (!AppendPart(path, kWidePathMax, below)) {
        *error = ERROR_INVALID_NAME;
        return kNoHandle;
    }
    if (!NoReparseBelow(path, rootLength)) {
        *error = ERROR_CANT_ACCESS_FILE;
        return kNoHandle;
    }
    bool plain = false;
    HANDLE h = mode == OsFileMode::kRead ? OpenPlain(path, GENERIC_READ, OPEN_EXISTING, &plain)
                                         : OpenPlain(path, GENERIC_WRITE, OPEN_ALWAYS, &plain);
    if (h == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return kNoHandle;
    }
    LARGE_INTEGER zero = {};
    if (!plain || (mode == OsFileMode::kWrite && !SetFilePointerEx(h, zero, nullptr, FILE_END))) {
        CloseHandle(h);
        *error = ERROR_INVALID_PARAMETER;
        return kNoHandle;
    }
    return reinterpret_cast<OsHandle>(h);
}

bool OsSeek(OsHandle file, int64_t offset, int origin, int64_t* position) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER now;
    DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(Handle(file), distance, &now, method)) return false;
    *position = now.QuadPart;
    return true;
}

OsHandle OsOpenFolder(const char* path, int* error) {
    wchar_t wide[kWidePathMax];
    if (!WidePath(path, wide, kWidePathMax)) {
        *error = ERROR_INVALID_NAME;
        return kNoHandle;
    }
    uint32_t n = static_cast<uint32_t>(wcslen(wide));
    while (n > 1 && wide[n - 1] == L'\\' && wide[n - 2] != L':') wide[--n] = L'\0';
    if (!IsFolder(wide, error)) return kNoHandle;
    return NewFolder(wide, error);
}

OsHandle OsOpenSubfolder(OsHandle folder, const char* name, bool create, int* error) {
    wchar_t path[kWidePathMax];
    if (!PathIn(folder, name, path, error)) return kNoHandle;
    if (IsReparsePoint(path)) {
        *error = ERROR_CANT_ACCESS_FILE;  // links and junctions are not followed
        return kNoHandle;
    }
    if (!IsFolder(path, error)) {
        if (!create || OsErrorKindOf(*error) != OsErrorKind::kMissing) return kNoHandle;
        if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = static_cast<int>(GetLastError());
            return kNoHandle;
        }
        if (IsReparsePoint(path) || !IsFolder(path, error)) return kNoHandle;
    }
    return NewFolder(path, error);
}

void OsCloseFolder(OsHandle folder) {
    if (Folder* f = FolderOf(folder)) f->used = false;
}

OsHandle OsOpenFileIn(OsHandle folder, const char* name, uint64_t* size, bool* plain, int* error) {
    wchar_t path[kWidePathMax];
    if (!PathIn(folder, name, path, error)) return kNoHandle;
    HANDLE h = OpenPlain(path, GENERIC_READ, OPEN_EXISTING, plain);
    if (h == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return kNoHandle;
    }
    LARGE_INTEGER bytes = {};
    if (*plain && !GetFileSizeEx(h, &bytes)) *plain = false;
    *size = *plain ? static_cast<uint64_t>(bytes.QuadPart) : 0;
    return reinterpret_cast<OsHandle>(h);
}

OsHandle OsCreateExclusiveIn(OsHandle folder, const char* name, int* error) {
    wchar_t path[kWidePathMax];
    if (!PathIn(folder, name, path, error)) return kNoHandle;
    return FromHandle(SystemCalls().createFileW(path, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr),
                      error);
}

bool OsRenameIn(OsHandle fromFolder, const char* from, OsHandle toFolder, const char* to,
                int* error) {
    wchar_t source[kWidePathMax];
    wchar_t target[kWidePathMax];
    if (!PathIn(fromFolder, from, source, error) || !PathIn(toFolder, to, target, error)) {
        return false;
    }
    if (IsReparsePoint(target)) {
        *error = ERROR_CANT_ACCESS_FILE;  // a link in place of the file is never written through
        return false;
    }
    if (SystemCalls().moveFileExW(source, target,
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *error = static_cast<int>(GetLastError());
    return false;
}

bool OsRemoveIn(OsHandle folder, const char* name) {
    wchar_t path[kWidePathMax];
    int error = 0;
    return PathIn(folder, name, path, &error) && DeleteFileW(path);
}

void OsSyncFolder(OsHandle) {
    // MOVEFILE_WRITE_THROUGH has already made the rename durable.
}

void OsStartWriteback(OsHandle, uint64_t, uint64_t) {
    // The flush at the end writes everything; Windows has no partial start.
}

}  // namespace hl
