// The terminal library: every operation the library needs from the terminal.
//
// Two implementations exist, chosen at link time: the emulated terminal
// (platform/terminal over platform/posix on a Linux host, over platform/win32
// on Windows) and platform/fake (scripted, for unit tests).
// Results follow the terminal's conventions; each comment says what callers
// rely on.
#ifndef HOSTLINK_PLATFORM_QX_H
#define HOSTLINK_PLATFORM_QX_H

#include <stdarg.h>
#include <stdint.h>

extern "C" {

// ------------------------------------------------------------ records

// Terminal clock.
struct QxDate {
    int16_t year;
    int8_t month;
    int8_t day;
};
struct QxTime {
    int8_t hour;
    int8_t minute;
    int8_t second;
};

// Socket set: a 32-bit count, then 64 socket slots.
enum : uint32_t { QX_FD_SETSIZE = 64 };
struct QxFdSet {
    uint32_t count;
    int32_t sockets[QX_FD_SETSIZE];
};
static_assert(sizeof(QxFdSet) == 260, "QxFdSet is 260 bytes");

struct QxTimeVal {
    uint32_t seconds;
    uint32_t microseconds;
};
static_assert(sizeof(QxTimeVal) == 8, "QxTimeVal is 8 bytes");

// Socket address: family (2), port and address in network byte order, 8 zeros.
enum : uint32_t { QX_SOCKADDR_SIZE = 16 };

// Version record of the version query; the size field goes first.
enum : uint32_t { QX_VERSION_RECORD_SIZE = 276, QX_VERSION_MAJOR_OFFSET = 4 };

// Results of the terminal library that callers test.
enum : int32_t {
    QX_RF_ALREADY_UP = -3,       // qxRfOpen: the radio link was already up
    QX_NETWORK_ALREADY_UP = -2,  // qxNetworkOpen: the network link was already up
    QX_WSA_WOULDBLOCK = 10035,   // qxSocketGetLastError: the call would block
    QXCOMM_FILENOTFOUND = -309,  // qxCommWait: the file was not found
    QXCOMM_TIMEOUT = -312,       // qxCommWait: the time passed before the transfer ended
    QX_MB_ACCEPTED = 16,         // qxMessageBox: the user accepted the question
};

// ------------------------------------------------- memory and text

void qxMemCopy(void* dst, const void* src, uint32_t n);
void qxMemSet(void* dst, int value, uint32_t n);
int32_t qxMemCmp(const void* a, const void* b, uint32_t n);  // 0 = equal

// Copies at most dstSize - 1 characters and always terminates (dstSize > 0).
void qxStrCopy(char* dst, uint32_t dstSize, const char* src);
int32_t qxStrCmp(const char* a, const char* b);  // 0 = equal
uint32_t qxStrLength(const char* s);

// Formats into buf, never writing more than size bytes (terminator included);
// returns the number of characters written without the terminator.
int32_t qxSprintf(char* buf, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t qxVsprintf(char* buf, uint32_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// ------------------------------------------------------------- time

void qxGetLocalTime(QxDate* date, QxTime* time);
int32_t qxSetLocalTime(const QxDate* date, const QxTime* time);
uint32_t qxGetTickCount(void);                // milliseconds, wrapping at 2^32
void qxSleep(int32_t count, int32_t unused);  // count units of about 100 ms

// ------------------------------------------------ link and settings

int32_t qxRfOpen(void);  // 0 up, QX_RF_ALREADY_UP, anything else failed
int32_t qxRfClose(void);
int32_t qxNetworkOpen(int32_t a, int32_t b);  // 0 up, QX_NETWORK_ALREADY_UP, else failed
int32_t qxNetworkClose(int32_t a);

void qxGetHostAddress(uint8_t address[4]);  // first byte = first dotted group
void qxGetLocalAddress(uint8_t address[4]);
void qxGetHostPorts(uint8_t record[8]);  // host port at 0, file port at 6 (LE)
int32_t qxSetHostPorts(const uint8_t record[8]);
int32_t qxSetLinkProfile(int32_t unused, const uint8_t profile[36]);
int32_t qxSetLinkCode(const uint8_t record[17]);  // 32-bit length, then 13 bytes; a secret

int16_t qxGetSysValue(int32_t id, int32_t unused);
int32_t qxSetSysValue(int16_t value);

// Fills the major version at QX_VERSION_MAJOR_OFFSET of a record whose first
// 4 bytes hold its size (QX_VERSION_RECORD_SIZE); returns 1, or 0 on failure.
int32_t qxGetVersionEx(uint8_t record[QX_VERSION_RECORD_SIZE]);

// ---------------------------------------------------------- sockets

int32_t qxSocketOpen(int32_t family, int32_t type, int32_t protocol);  // handle >= 0, or < 0
int32_t qxSocketBind(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length);
int32_t qxSocketConnect(int32_t s, const uint8_t address[QX_SOCKADDR_SIZE], int32_t length);
int32_t qxSocketSend(int32_t s, const void* buf, int32_t length, int32_t flags);
int32_t qxSocketRecv(int32_t s, void* buf, int32_t length, int32_t flags);  // flags 2 = peek
int32_t qxSocketSelect(int32_t unused, QxFdSet* readSet, QxFdSet* writeSet, QxFdSet* errorSet,
                       const QxTimeVal* timeout);
void qxSocketFdZero(QxFdSet* set);
void qxSocketFdSet(int32_t s, QxFdSet* set);
int32_t qxSocketFdIsSet(int32_t s, const QxFdSet* set);
int32_t qxSocketShutdown(int32_t s, int32_t how);
int32_t qxSocketClose(int32_t s);
int32_t qxSocketGetLastError(void);
uint32_t qxSocketInetAddr(const char* text);  // network byte order; 0xFFFFFFFF when no address
uint16_t qxSocketHtons(uint16_t port);

// ----------------------------------------------------- file service

int32_t qxCommListen(int32_t mode);
// 0 done, QXCOMM_FILENOTFOUND, QXCOMM_TIMEOUT, anything else failed.
int32_t qxCommWait(int32_t seconds, int32_t unused1, int32_t unused2);

// ------------------------------------------------- update and prompts

int32_t qxQuRegister(const char* name, const uint8_t version[2]);
// Returns the update level (negative on failure); fills name (64 bytes with its
// terminator) and the two version bytes. The scratch buffer is not read.
int32_t qxQuNotify(char name[64], uint8_t* scratch, uint32_t scratchSize, uint8_t version[2]);
int32_t qxQuPrepare(int32_t unused);
int32_t qxRestart(int32_t unused);
int32_t qxMessageBox(const char* text, int32_t style, const char* title, int32_t unused);
int32_t qxShowMessage(const char* text, int32_t unused);

// ------------------------------------------------------------ files

// Opens name below the terminal root; mode "r" (fails when missing) or "a"
// (writing, positioned at the end). A handle >= 0, or < 0 on failure.
int32_t qxFileOpen(const char* name, const char* mode);
int32_t qxFileClose(int32_t handle);
int32_t qxFileWriteText(int32_t handle, const char* text);
int32_t qxFileSeek(int32_t handle, int32_t offset, int32_t origin);
int32_t qxFileTell(int32_t handle);

}  // extern "C"

#endif  // HOSTLINK_PLATFORM_QX_H
