// The terminal clock and the text helpers.
#include <time.h>

#include "terminal_fixture.h"

namespace {

// Gives the clock tests a suite name of their own on top of the TerminalTest fixture; the text
// tests below do without a fixture.
class ClockTest : public TerminalTest {};

// Seconds between the terminal clock and a wanted local time.
double SecondsFrom(const QxDate& d, const QxTime& t, int year, int month, int day, int hour,
                   int minute, int second) {
    // mktime turns both times into seconds, so a rollover between them does no harm: 4:06:00
    // against a wanted 4:05:59 gives 1. The result is positive when the terminal clock is later.
    // struct tm counts years from 1900 and months from 0, hence the adjustments.
    struct tm a = {};
    a.tm_year = d.year - 1900;
    a.tm_mon = d.month - 1;
    a.tm_mday = d.day;
    a.tm_hour = t.hour;
    a.tm_min = t.minute;
    a.tm_sec = t.second;
    // -1 lets mktime decide whether daylight saving applies, by the same rule for both times.
    a.tm_isdst = -1;
    struct tm b = {};
    b.tm_year = year - 1900;
    b.tm_mon = month - 1;
    b.tm_mday = day;
    b.tm_hour = hour;
    b.tm_min = minute;
    b.tm_sec = second;
    b.tm_isdst = -1;
    return difftime(mktime(&a), mktime(&b));
}

TEST_F(ClockTest, SetLocalTimeMovesOnlyTheTerminalClock) {
    time_t hostBefore = time(nullptr);
    QxDate date = {2001, 2, 3};
    QxTime tod = {4, 5, 6};
    EXPECT_EQ(1, qxSetLocalTime(&date, &tod));
    QxDate d;
    QxTime t;
    qxGetLocalTime(&d, &t);
    double off = SecondsFrom(d, t, 2001, 2, 3, 4, 5, 6);
    // The clock runs on after it is set, so it may be up to 2 seconds late but never early.
    EXPECT_GE(off, 0);
    EXPECT_LE(off, 2);
    EXPECT_LE(difftime(time(nullptr), hostBefore), 5);  // the host clock still runs where it was
    EXPECT_GE(difftime(time(nullptr), hostBefore), 0);
}

TEST_F(ClockTest, WithoutOffsetTheClockIsHostLocalTime) {
    // The host time is taken first, so the terminal clock read after it cannot lie before it.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    QxDate d;
    QxTime t;
    qxGetLocalTime(&d, &t);
    double off = SecondsFrom(d, t, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                             local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_GE(off, 0);
    EXPECT_LE(off, 2);
}

TEST_F(ClockTest, TimesThatDoNotExistAreRefusedAndChangeNothing) {
    QxDate good = {2010, 6, 15};
    QxTime noon = {12, 0, 0};
    // Sets a known time, which the refused calls below must leave in place.
    ASSERT_EQ(1, qxSetLocalTime(&good, &noon));
    // Most rows step just outside one range, such as month 13, day 0 or second 60. February 29
    // fails because 2023 is not a leap year, and 1969 lies before the epoch.
    struct {
        QxDate date;
        QxTime time;
    } cases[] = {
        {{2023, 2, 29}, {0, 0, 0}}, {{2023, 4, 31}, {0, 0, 0}}, {{2023, 13, 1}, {0, 0, 0}},
        {{2023, 0, 1}, {0, 0, 0}},  {{2023, 1, 0}, {0, 0, 0}},  {{1969, 12, 31}, {0, 0, 0}},
        {{2023, 1, 1}, {24, 0, 0}}, {{2023, 1, 1}, {0, 60, 0}}, {{2023, 1, 1}, {0, 0, 60}},
        {{2023, 1, 1}, {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        // Labels a failure with the date as one number, 20230229 for the first row. The rows that
        // differ only in their time share the label 20230101.
        SCOPED_TRACE(c.date.year * 10000 + c.date.month * 100 + c.date.day);
        EXPECT_EQ(0, qxSetLocalTime(&c.date, &c.time));
    }
    EXPECT_EQ(0, qxSetLocalTime(nullptr, &noon));
    EXPECT_EQ(0, qxSetLocalTime(&good, nullptr));
    QxDate d;
    QxTime t;
    qxGetLocalTime(&d, &t);
    // Only the date is compared, since the time runs on; set at noon, the date is twelve hours
    // away from changing.
    EXPECT_EQ(2010, d.year);
    EXPECT_EQ(6, d.month);
    EXPECT_EQ(15, d.day);

    QxDate leap = {2024, 2, 29};
    EXPECT_EQ(1, qxSetLocalTime(&leap, &noon));
}

TEST_F(ClockTest, TickCountIsTheMonotonicClockInMilliseconds) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The product is formed in 64 bits and then cut to 32, so the expected value wraps as a 32-bit
    // tick does, about every 49.7 days.
    uint32_t expected =
        static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000u);
    uint32_t tick = qxGetTickCount();
    // From 0xFFFFFFF0 to 0x10 the difference is 32. A tick behind the expected value would give a
    // huge number and fail.
    EXPECT_LE(static_cast<uint32_t>(tick - expected), 1000u);  // wrap-safe difference
}

TEST(TextTest, SprintfNeverWritesPastItsSize) {
    // The result counts the characters stored, not the full length as snprintf does: size 4 keeps
    // "abc" and returns 3.
    struct {
        uint32_t size;
        const char* text;
        int32_t result;
    } cases[] = {
        {1, "", 0}, {4, "abc", 3}, {6, "abcd0", 5}, {7, "abcd05", 6}, {20, "abcd05", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buf[32];
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(c.result, qxSprintf(buf, c.size, "%s%02d", "abcd", 5));  // "abcd05" in full
        EXPECT_STREQ(c.text, buf);
        for (uint32_t i = c.size; i < sizeof(buf); ++i) ASSERT_EQ('X', buf[i]) << i;
    }
    char buf[4] = {'X', 'X', 'X', 'X'};
    // With size 0 not even a terminator may be written, so the first byte stays as it was.
    EXPECT_EQ(0, qxSprintf(buf, 0, "%d", 12345));
    EXPECT_EQ('X', buf[0]);
    EXPECT_EQ(0, qxSprintf(nullptr, 10, "%d", 1));
}

TEST(TextTest, SprintfFormatsLikeTheTraceLogNeeds) {
    char buf[64];
    EXPECT_EQ(8, qxSprintf(buf, sizeof(buf), "[%05d]\t", 42 & 0xFFFF));
    EXPECT_STREQ("[00042]\t", buf);
    qxSprintf(buf, sizeof(buf), "%04d/%02d/%02d %x %s", 2024, 1, 2, 0xBEEFu, "end");
    EXPECT_STREQ("2024/01/02 beef end", buf);
}

TEST(TextTest, StrCopyIsBoundedAndAlwaysTerminates) {
    char buf[8];
    memset(buf, 'X', sizeof(buf));
    // Size 4 leaves room for three characters and the terminator at buf[3]; the X at buf[4] shows
    // that nothing went further.
    qxStrCopy(buf, 4, "abcdef");
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ('X', buf[4]);
    qxStrCopy(buf, 8, "ab");
    EXPECT_STREQ("ab", buf);
    qxStrCopy(buf, 8, nullptr);
    EXPECT_STREQ("", buf);
    buf[0] = 'Q';
    qxStrCopy(buf, 0, "abc");
    EXPECT_EQ('Q', buf[0]);
}

TEST(TextTest, CompareLengthAndBytes) {
    EXPECT_EQ(0, qxStrCmp("abc", "abc"));
    EXPECT_LT(qxStrCmp("abc", "abd"), 0);
    EXPECT_GT(qxStrCmp("abc", "ab"), 0);
    EXPECT_GT(qxStrCmp("\xff", "a"), 0);  // bytes compare unsigned
    EXPECT_EQ(0, qxStrCmp(nullptr, ""));
    EXPECT_EQ(3u, qxStrLength("abc"));
    EXPECT_EQ(0u, qxStrLength(nullptr));

    uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    uint8_t b[6] = {1, 2, 3, 4, 5, 7};
    // The arrays differ only in the sixth byte, so a length of 5 finds them equal and 6 does not.
    EXPECT_EQ(0, qxMemCmp(a, b, 5));
    EXPECT_LT(qxMemCmp(a, b, 6), 0);
    // A plain forward byte copy would spread the first byte and give 1, 1, 1, 1, 1, 6; the
    // expected result needs memmove behaviour.
    qxMemCopy(a + 1, a, 4);  // overlapping
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 2, 3, 4, 6}), std::vector<uint8_t>(a, a + 6));
    qxMemSet(b, 0x5A, 3);
    EXPECT_EQ((std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 4, 5, 7}), std::vector<uint8_t>(b, b + 6));
}

}  // namespace
