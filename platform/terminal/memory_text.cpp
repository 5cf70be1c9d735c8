// Byte and text helpers of the terminal library.
#include <stdio.h>
#include <string.h>

#include "platform/qx.h"

extern "C" {

// Overlapping ranges are allowed: a plain copy that cannot corrupt.
void qxMemCopy(void* dst, const void* src, uint32_t n) {
    if (n == 0 || dst == nullptr || src == nullptr) return;
    memmove(dst, src, n);
}

void qxMemSet(void* dst, int value, uint32_t n) {
    if (n == 0 || dst == nullptr) return;
    memset(dst, value, n);
}

int32_t qxMemCmp(const void* a, const void* b, uint32_t n) {
    if (n == 0 || a == b) return 0;
    if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
    int r = memcmp(a, b, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void qxStrCopy(char* dst, uint32_t dstSize, const char* src) {
    if (dst == nullptr || dstSize == 0) return;
    uint32_t i = 0;
    if (src != nullptr) {
        for (; i + 1 < dstSize && src[i] != '\0'; ++i) dst[i] = src[i];
    }
    dst[i] = '\0';
}

// A null text compares as the empty text.
int32_t qxStrCmp(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
    while (*x != 0 && *x == *y) ++x, ++y;
    return *x < *y ? -1 : (*x > *y ? 1 : 0);
}

uint32_t qxStrLength(const char* s) {
    return s == nullptr ? 0 : static_cast<uint32_t>(strlen(s));
}

int32_t qxVsprintf(char* buf, uint32_t size, const char* format, va_list args) {
    if (buf == nullptr || size == 0) return 0;
    if (format == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    int n = vsnprintf(buf, size, format, args);
    if (n < 0) {  // a conversion failed: nothing usable was written
        buf[0] = '\0';
        return -1;
    }
    return static_cast<uint32_t>(n) < size ? n : static_cast<int32_t>(size - 1);
}

int32_t qxSprintf(char* buf, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = qxVsprintf(buf, size, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
