#include "diag/format_text.h"

namespace hl {
namespace {

// Collects the output; bytes past the buffer are counted, not written.
struct Output {
    char* buf;
    uint32_t size;
    uint32_t length;
    void Put(char c) {
        if (length + 1 < size) buf[length] = c;
        ++length;
    }
    void Repeat(char c, int32_t n) {
        for (int32_t i = 0; i < n; ++i) Put(c);
    }
};

// Writes text of n bytes padded to width.
void PutField(Output& out, const char* text, int32_t n, int32_t width, bool left, char pad) {
    if (!left) out.Repeat(pad, width - n);
    for (int32_t i = 0; i < n; ++i) out.Put(text[i]);
    if (left) out.Repeat(' ', width - n);
}

void PutNumber(Output& out, uint64_t value, bool negative, uint32_t base, bool upper, int32_t width,
               bool left, bool zero) {
    char digits[24];
    int32_t n = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[n++] = alphabet[value % base];
        value /= base;
    } while (value != 0);
    char text[26];
    int32_t length = 0;
    if (negative && zero && !left) {
        out.Put('-');  // the sign goes before the zeros
        --width;
        negative = false;
    }
    if (negative) text[length++] = '-';
    while (n > 0) text[length++] = digits[--n];
    PutField(out, text, length, width, left, zero && !left ? '0' : ' ');
}

}  // namespace

int32_t FormatText(char* buf, uint32_t size, const char* format, va_list args) {
    Output out{buf, size, 0};
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        const char* start = p++;
        bool left = false;
        bool zero = false;
        for (; *p == '-' || *p == '0'; ++p) {
            if (*p == '-') left = true;
            if (*p == '0') zero = true;
        }
        int32_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (width < 1000) width = width * 10 + (*p - '0');
        }
        bool isLong = false;
        if (*p == 'l') {
            isLong = true;
            ++p;
        }
        switch (*p) {
            case 'd':
            case 'i': {
                int64_t v = isLong ? va_arg(args, long) : va_arg(args, int);
                uint64_t magnitude =
                    v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                PutNumber(out, magnitude, v < 0, 10, false, width, left, zero);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint64_t v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
                PutNumber(out, v, false, *p == 'u' ? 10 : 16, *p == 'X', width, left, zero);
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                PutField(out, &c, 1, width, left, ' ');
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                if (s == nullptr) s = "(null)";
                int32_t n = 0;
                while (s[n] != '\0' && n < 0x7FFFFFFF) ++n;
                PutField(out, s, n, width, left, ' ');
                break;
            }
            case '%':
                out.Put('%');
                break;
            default:
                // Not a conversion the library writes: the text as it stands.
                for (const char* q = start; q <= p && *q != '\0'; ++q) out.Put(*q);
                if (*p == '\0') --p;
                break;
        }
    }
    if (size > 0) buf[out.length < size ? out.length : size - 1] = '\0';
    return static_cast<int32_t>(out.length);
}

}  // namespace hl
