// Errors, the console and prompts on a POSIX host: errno, stderr, stdin and
// iconv. There is no desktop: prompts always go to the console.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/interrupted.h"
#include "platform/terminal/terminal_os.h"

namespace hl {

// Maps errno values to the layer's error kinds and does the console's input and output on the raw
// descriptors 0 and 2, without stdio buffering. The functions share no state. Text in CP932 is
// turned into UTF-8 in a buffer of the caller's, cut to fit and always terminated unless the
// buffer has no bytes.
OsErrorKind OsErrorKindOf(int error) {
    switch (error) {
        case ENOENT:
            return OsErrorKind::kMissing;
        case EEXIST:
            return OsErrorKind::kExists;
        case ENOTDIR:
            return OsErrorKind::kNotFolder;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Where both names have one value, a second case label would not compile.
        case EWOULDBLOCK:
#endif
            return OsErrorKind::kWouldBlock;
        case EIO:
        case EBUSY:
        case ENOMEM:
        case ENOBUFS:
        case ENFILE:
        case ETIMEDOUT:
        case ECONNRESET:
        case ESTALE:
            return OsErrorKind::kTransient;
        default:
            return OsErrorKind::kOther;
    }
}

const char* OsErrorText(int error, char* buf, uint32_t size) {
    // This is the GNU form, which may return a fixed string and leave buf untouched, so callers
    // must use the returned pointer.
    return strerror_r(error, buf, size);
}

int OsIoError() {
    return EIO;
}

int OsNotFolderError() {
    return ENOTDIR;
}

void OsWriteError(const char* data, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        ssize_t w = RetryInterrupted([&] { return write(2, data + done, n - done); });
        if (w <= 0) return;  // nowhere to report a failed report
        // A write may take only part of the data; the next round sends the rest.
        done += static_cast<uint32_t>(w);
    }
}

bool OsConsoleIsInteractive() {
    return isatty(0) != 0;
}

bool OsReadConsoleByte(char* c) {
    for (;;) {
        ssize_t r = read(0, c, 1);
        if (r < 0 && errno == EINTR) continue;
        // End of input and a read error both give false.
        return r == 1;
    }
}

uint32_t OsCp932ToUtf8(const char* text, uint32_t n, char* out, uint32_t size) {
    // No room even for the terminator, and size - 1 below would wrap.
    if (size == 0) return 0;
    uint32_t used = 0;
    size_t left = n;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    char* in = const_cast<char*>(text);
    // One byte stays reserved for the terminator.
    while (left > 0 && used + 1 < size) {
        if (cd == reinterpret_cast<iconv_t>(-1)) {  // no converter: ASCII only
            unsigned char c = static_cast<unsigned char>(*in);
            out[used++] = c < 0x80 ? static_cast<char>(c) : '?';
            ++in;
            --left;
            continue;
        }
        char* dst = out + used;
        size_t room = size - 1 - used;
        size_t r = iconv(cd, &in, &left, &dst, &room);
        used = static_cast<uint32_t>(dst - out);
        // Success means all the input was taken.
        if (r != static_cast<size_t>(-1)) break;
        // iconv stops before a character that does not fit, so the cut never splits one: with size
        // 3, a three-byte kana is left out whole.
        if (errno == E2BIG) break;
        // EILSEQ or a cut sequence at the end: mark it and go on after it.
        if (used + 1 >= size) break;
        // iconv has already moved in and left up to the bad byte, so one step skips it. "A" and a
        // lone lead byte 0x81 give "A?".
        out[used++] = '?';
        ++in;
        --left;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    out[used] = '\0';
    return used;
}

bool OsShowOnDesktop(const char*, const char*, bool, bool*) {
    return false;
}

void OsExit(int status) {
    exit(status);
}

}  // namespace hl
