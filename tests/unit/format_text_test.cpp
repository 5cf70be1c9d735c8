// The library's own formatting of trace texts gives what the C library's
// vsnprintf gives, for every conversion the library writes, and is bounded
// by its buffer in the same way.
#include "diag/format_text.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Holds copies of both outputs, since the buffers they were written to end with Format.
struct Both {
    std::string ours;
    int32_t oursLength;
    std::string theirs;
    int theirsLength;
};

// Runs both formatters on the same arguments. The size must be from 1 to 256: the buffers hold no
// more, and with 0 there would be no terminator to read them by.
Both Format(uint32_t size, const char* format, ...) {
    char a[256];
    char b[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first formatter uses up args, so vsnprintf needs a list of its own.
    va_copy(copy, args);
    Both r;
    r.oursLength = hl::FormatText(a, size, format, args);
    r.theirsLength = vsnprintf(b, size, format, copy);
    va_end(copy);
    va_end(args);
    r.ours = a;
    r.theirs = b;
    return r;
}

TEST(FormatTextTest, GivesWhatVsnprintfGives) {
    const Both cases[] = {
        Format(256, "  LanAdapter::Connect start(%d)\r\n", 7),
        Format(256, "[%05d]\t", 65535),
        Format(256, "%04d/%02d/%02d %02d:%02d:%02d %s start\r\n", 2027, 1, 2, 3, 4, 5,
               "hcPortOpen"),
        Format(256, "%d %d %d", 0, -1, -2147483647 - 1),
        Format(256, "%u %x %X %8x %08x %-6d| %-4s|", 4294967295u, 0xabcu, 0xabcu, 0x1fu, 0x1fu, -42,
               "ab"),
        Format(256, "%ld %lu %lx", -5L, 6UL, 255UL),
        Format(256, "%c%c %% %s", 'o', 'k', ""),
        Format(256, "%05d %-05d", -42, -42),
        Format(256, "%3s|%1s|", "abcdef", "xy"),
    };
    for (const Both& c : cases) {
        EXPECT_EQ(c.ours, c.theirs);
        EXPECT_EQ(c.oursLength, c.theirsLength) << c.theirs;
    }
}

// The whole text is 27 characters. A buffer of 8 holds seven and the terminator, yet the length
// returned is that of the whole text.
TEST(FormatTextTest, IsBoundedByItsBufferAndCountsTheWholeText) {
    const Both cut = Format(8, "%s and %d more", "twelve chars", 12345);
    EXPECT_EQ(cut.ours, cut.theirs);
    EXPECT_EQ(cut.ours.size(), 7u);
    EXPECT_EQ(cut.oursLength, cut.theirsLength);
    // Room for the terminator alone: the text is empty, but the length still counts both digits.
    const Both one = Format(1, "%d", 99);
    EXPECT_EQ(one.ours, "");
    EXPECT_EQ(one.oursLength, 2);
}

TEST(FormatTextTest, AnUnknownConversionStandsAsWritten) {
    char out[32];
    va_list none;
    // Each call starts and ends the shared list itself, as the formatter takes a va_list.
    auto call = [&](const char* format, ...) {
        va_start(none, format);
        int32_t n = hl::FormatText(out, sizeof out, format, none);
        va_end(none);
        return n;
    };
    EXPECT_EQ(call("a %q b"), 6);
    EXPECT_STREQ(out, "a %q b");
    // A percent sign at the very end has no conversion letter after it and is copied like any
    // other character.
    EXPECT_EQ(call("end %"), 5);
    EXPECT_STREQ(out, "end %");
}

}  // namespace
