// The Windows calls of the Win32 layer that can fail in ways a test must
// see, reached through one table. Tests replace an entry to make the call
// fail (a full disk, a failed flush, rename, connect or select) and put the
// system's own back with ResetSystemCallsForTest.
#ifndef HOSTLINK_PLATFORM_WIN32_SYSTEM_CALLS_H
#define HOSTLINK_PLATFORM_WIN32_SYSTEM_CALLS_H

// Winsock 2 before windows.h, which would bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

namespace hl {

struct Win32Calls {
    BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* flushFileBuffers)(HANDLE);
    BOOL(WINAPI* moveFileExW)(LPCWSTR, LPCWSTR, DWORD);
    HANDLE(WINAPI* createFileW)
    (LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    int(WSAAPI* connect)(SOCKET, const sockaddr*, int);
    int(WSAAPI* select)(int, fd_set*, fd_set*, fd_set*, PTIMEVAL);
    int(WSAAPI* send)(SOCKET, const char*, int, int);
    int(WSAAPI* recv)(SOCKET, char*, int, int);
};

// The table in use; the system's calls until a test changes an entry.
Win32Calls& SystemCalls();

// Tests only: the system's own calls again.
void ResetSystemCallsForTest();

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_WIN32_SYSTEM_CALLS_H
