// Errors, the console and prompts on Windows: the system's error codes and
// messages, the standard handles in binary (no CRT text mode), CP932 through
// MultiByteToWideChar, and a message box where the session has a desktop.
// Winsock 2 before windows.h, which would bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

#include <stdlib.h>

#include "platform/terminal/terminal_os.h"
#include "platform/win32/system_calls.h"

namespace hl {

OsErrorKind OsErrorKindOf(int error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return OsErrorKind::kMissing;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return OsErrorKind::kExists;
        case ERROR_DIRECTORY:
            return OsErrorKind::kNotFolder;
        case WSAEWOULDBLOCK:
            return OsErrorKind::kWouldBlock;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_IO_DEVICE:
        case ERROR_NETNAME_DELETED:
        case ERROR_SEM_TIMEOUT:
        case WSAENOBUFS:
        case WSAETIMEDOUT:
        case WSAECONNRESET:
            return OsErrorKind::kTransient;
        default:
            return OsErrorKind::kOther;
    }
}

const char* OsErrorText(int error, char* buf, uint32_t size) {
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                             buf, size, nullptr);
    if (n == 0) {
        wsprintfA(buf, "error %d", error);  // fits in any buffer the layer passes
        return buf;
    }
    while (n > 0 &&
           (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.' || buf[n - 1] == ' ')) {
        buf[--n] = '\0';
    }
    return buf;
}

int OsIoError() {
    return ERROR_IO_DEVICE;
}

int OsNotFolderError() {
    return ERROR_DIRECTORY;
}

void OsWriteError(const char* data, uint32_t n) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    uint32_t done = 0;
    while (done < n) {
        DWORD wrote = 0;
        if (!::WriteFile(err, data + done, n - done, &wrote, nullptr) || wrote == 0) return;
        done += wrote;
    }
}

bool OsConsoleIsInteractive() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool OsReadConsoleByte(char* c) {
    DWORD got = 0;
    return ReadFile(GetStdHandle(STD_INPUT_HANDLE), c, 1, &got, nullptr) && got == 1;
}

uint32_t OsCp932ToUtf8(const char* text, uint32_t n, char* out, uint32_t size) {
    if (size == 0) return 0;
    uint32_t used = 0;
    uint32_t i = 0;
    while (i < n && used + 1 < size) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t take = IsDBCSLeadByteEx(932, b) && i + 1 < n ? 2 : 1;
        wchar_t wide[2];
        int w = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text + i, static_cast<int>(take),
                                    wide, 2);
        if (w <= 0 && take == 2) {
            take = 1;  // a lead byte without its second byte
            w = 0;
        }
        char bytes[8];
        int m =
            w > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, w, bytes, sizeof bytes, nullptr, nullptr)
                  : 0;
        if (m <= 0) {
            bytes[0] = '?';
            m = 1;
        }
        if (used + static_cast<uint32_t>(m) + 1 > size) break;
        for (int k = 0; k < m; ++k) out[used++] = bytes[k];
        i += take;
    }
    out[used] = '\0';
    return used;
}

namespace {

// A visible window station means a desktop a message box can show on.
bool HasDesktop() {
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        return false;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0 && GetDesktopWindow() != nullptr;
}

// CP932 text as a wide string; bytes that do not convert become '?'.
void Wide932(const char* text, wchar_t* out, int size) {
    out[0] = L'\0';
    if (text == nullptr) return;
    int n = MultiByteToWideChar(932, 0, text, -1, out, size);
    if (n <= 0) out[0] = L'\0';
    out[size - 1] = L'\0';
}

}  // namespace

bool OsShowOnDesktop(const char* title, const char* text, bool question, bool* accepted) {
    if (!HasDesktop()) return false;
    static wchar_t wideTitle[256];
    static wchar_t wideText[1024];
    Wide932(title, wideTitle, 256);
    Wide932(text, wideText, 1024);
    UINT style = question ? MB_YESNO | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION;
    int r = MessageBoxW(nullptr, wideText, wideTitle, style | MB_SETFOREGROUND);
    if (r == 0) return false;  // no box could be shown: the console takes it
    *accepted = r == IDYES;
    return true;
}

void OsExit(int status) {
    exit(status);
}

}  // namespace hl
