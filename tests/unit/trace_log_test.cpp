// The trace log against the fake terminal's in-memory file system.
#include "diag/trace_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_platform.h"

namespace {

const char kLog[] = "__reqlog.l0g";
const std::string kHeader = "v1.0.1.0\r\n";

class TraceLogTest : public ::testing::Test {
protected:
    // The trace log is reset first because it closes its handle through the platform layer, while
    // the fake still knows the open file.
    void SetUp() override {
        hl::TraceResetForTest();
        fake::Reset();
    }
    void TearDown() override {
        hl::TraceResetForTest();
        fake::Reset();
    }
};

TEST_F(TraceLogTest, WithoutFileNothingIsEverWritten) {
    hl::TraceLog("first\r\n");
    EXPECT_FALSE(fake::FileExists(kLog));

    fake::PutFile(kLog, "");
    hl::TraceLog("second\r\n");
    hl::TraceCallEnd("hcPortOpen", 0);
    EXPECT_EQ(fake::FileText(kLog), "");
    // A single open in the whole call record: the first line's failed probe is remembered, so the
    // later calls do not touch the file system although the file exists by then.
    EXPECT_EQ(fake::Names("qxFile"), std::vector<std::string>{"qxFileOpen"});
    EXPECT_EQ(fake::Calls()[0].text, kLog);

    // The library's lines are then skipped before their arguments are worked out.
    int evaluated = 0;
    HL_TRACE("third %d\r\n", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(fake::FileText(kLog), "");

    // A new start looks for the file again.
    hl::TraceResetForTest();
    fake::GetState().tickCount = 7;
    HL_TRACE("fourth %d\r\n", ++evaluated);
    EXPECT_EQ(fake::FileText(kLog), kHeader + "[00007]\tfourth 1\r\n");
}

TEST_F(TraceLogTest, HeaderOnceAfterExistingContentThenStampedLines) {
    fake::PutFile(kLog, "old\r\n");
    fake::GetState().tickCount = 42;
    hl::TraceCallEnd("hcPortOpen", 0);
    hl::TraceLog("n=%d s=%s\r\n", 7, "x");
    EXPECT_EQ(fake::FileText(kLog),
              "old\r\n" + kHeader + "[00042]\thcPortOpen end (0)\r\n[00042]\tn=7 s=x\r\n");
    EXPECT_EQ(fake::Names("qxFileOpen").size(), 2u);  // "r" probe, then "a"

    // Forgetting the handle closes it.
    hl::TraceResetForTest();
    EXPECT_FALSE(fake::GetState().files[kLog].open);
}

TEST_F(TraceLogTest, FailedAppendOpenSwitchesTracingOff) {
    fake::PutFile(kLog, "");
    fake::SetHook("qxFileOpen", [](fake::CallContext& c) {
        // The mode is the second pointer argument. The "r" probe falls through to the fake and
        // succeeds, so only the append open fails. A count of 2 after two lines shows that the
        // second line tries neither open again.
        return std::string(static_cast<const char*>(c.pointers[1])) == "a" ? -1 : fake::kDefault;
    });
    hl::TraceLog("one\r\n");
    hl::TraceLog("two\r\n");
    EXPECT_EQ(fake::Count("qxFileOpen"), 2);
    EXPECT_EQ(fake::FileText(kLog), "");
}

TEST_F(TraceLogTest, StampIsTickCountModulo65536) {
    struct Case {
        uint32_t ticks;
        const char* stamp;
    };
    // The stamp keeps the low 16 bits as five digits: 123456 - 65536 = 57920, and 0xFFFFFFFF
    // leaves 65535.
    const Case cases[] = {
        {0, "[00000]\t"},     {7, "[00007]\t"},      {65535, "[65535]\t"},
        {65536, "[00000]\t"}, {123456, "[57920]\t"}, {0xFFFFFFFFu, "[65535]\t"},
    };
    for (const Case& c : cases) {
        // Without the reset the log would keep its handle from the previous case and write no new
        // header, which the expected text starts with.
        hl::TraceResetForTest();
        fake::PutFile(kLog, "");
        fake::GetState().tickCount = c.ticks;
        hl::TraceLog("x\r\n");
        EXPECT_EQ(fake::FileText(kLog), kHeader + c.stamp + "x\r\n") << c.ticks;
    }
}

TEST_F(TraceLogTest, NoWrapAtTheLimitItself) {
    // The filler leaves room for the 10-byte header, so the position is exactly the limit when the
    // line is due. The 14 bytes past it are the 8-byte stamp and the 6 bytes of "line\r\n".
    fake::PutFile(kLog, std::string(hl::kTraceWrapLimit - kHeader.size(), 'o'));
    hl::TraceLog("line\r\n");
    const std::string text = fake::FileText(kLog);
    ASSERT_EQ(text.size(), static_cast<size_t>(hl::kTraceWrapLimit) + 14);
    EXPECT_EQ(text.substr(hl::kTraceWrapLimit), "[00000]\tline\r\n");
    EXPECT_EQ(text.find("***end***"), std::string::npos);
}

TEST_F(TraceLogTest, OneBytePastTheLimitWrapsToTheStart) {
    // One filler byte more puts the position past the limit once the header is out. The 11-byte
    // end mark is then appended there, and writing goes on from offset 0. Two lines of 14 bytes
    // cover the first 28 bytes, so "oo" of the old filler follows them.
    fake::PutFile(kLog, std::string(hl::kTraceWrapLimit + 1 - kHeader.size(), 'o'));
    hl::TraceLog("line\r\n");
    hl::TraceLog("next\r\n");
    const std::string text = fake::FileText(kLog);
    ASSERT_EQ(text.size(), static_cast<size_t>(hl::kTraceWrapLimit) + 1 + 11);
    EXPECT_EQ(text.substr(hl::kTraceWrapLimit + 1), "***end***\r\n");
    // No second header after the wrap; the old lines are overwritten from the top.
    EXPECT_EQ(text.substr(0, 30), "[00000]\tline\r\n[00000]\tnext\r\noo");
}

TEST_F(TraceLogTest, NegativePositionCountsAsBelowTheLimit) {
    fake::PutFile(kLog, "");
    // The position has to be compared as a signed number: taken as unsigned, -5 would lie far past
    // the limit and cause a seek.
    fake::Script("qxFileTell", {-5});
    hl::TraceLog("x\r\n");
    EXPECT_EQ(fake::Count("qxFileSeek"), 0);
    EXPECT_EQ(fake::FileText(kLog), kHeader + "[00000]\tx\r\n");
}

TEST_F(TraceLogTest, LongTextIsCutToTheLineBufferAndItsLineEnded) {
    fake::PutFile(kLog, "");
    // Must stay longer than the line buffer, or nothing is cut. One byte of the buffer goes to the
    // terminator, and the text has no line end of its own, so the log adds one to keep the next
    // stamp at the start of a line.
    const std::string longText(600, 'y');
    hl::TraceLog("%s", longText.c_str());
    hl::TraceLog("next\r\n");
    EXPECT_EQ(
        fake::FileText(kLog),
        kHeader + "[00000]\t" + std::string(hl::kTraceLineSize - 1, 'y') + "\r\n[00000]\tnext\r\n");
}

// One failed write, then the next line: the log stays made of whole lines.
TEST_F(TraceLogTest, FailedWriteLeavesNoBrokenLine) {
    struct Case {
        const char* name;
        int failedWrite;   // which write of the first line fails, from 1
        int32_t result;    // what that write returns
        bool partial;      // it wrote the first half of its text nonetheless
        std::string text;  // the log afterwards
    };
    const std::string first = "[00000]\tfirst\r\n";
    const std::string next = "[00000]\tnext\r\n";
    // Writes go out in the order header, its line end, stamp, text. A failed header is not tried
    // again, and a failed stamp drops its text. Once part of a line is out, its line end is still
    // owed: if writing that fails too, it goes out ahead of the next line, which is why the second
    // and last cases still show it.
    const Case cases[] = {
        {"header fails", 1, -1, false, first + next},
        {"header's line end fails", 2, -1, false, "v1.0.1.0\r\n" + first + next},
        {"stamp fails", 3, -1, false, kHeader + next},
        {"stamp writes nothing", 3, 0, false, kHeader + next},
        {"stamp written in part", 3, 4, true, kHeader + "[000\r\n" + next},
        {"text fails", 4, -1, false, kHeader + "[00000]\t\r\n" + next},
        {"text written in part", 4, 3, true, kHeader + "[00000]\tfir\r\n" + next},
        {"line end after a failed text fails", 5, -1, false, kHeader + "[00000]\t\r\n" + next},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hl::TraceResetForTest();
        fake::Reset();
        fake::PutFile(kLog, "");
        int writes = 0;
        bool inner = false;
        // The fifth write only happens after a failed text: fail that one too.
        const int failText = c.failedWrite == 5 ? 4 : 0;
        // Counts the writes across both lines and fails only the chosen ones, so whatever the log
        // does to recover reaches the file.
        fake::SetHook("qxFileWriteText", [&](fake::CallContext& ctx) {
            if (inner) return fake::kDefault;
            ++writes;
            if (writes != c.failedWrite && writes != failText) return fake::kDefault;
            if (c.partial) {
                // The part that went out, written through the fake itself.
                const std::string part(ctx.call.text, 0, static_cast<size_t>(c.result));
                // The call below enters this same hook again. The flag lets it through to the fake
                // uncounted. With a result of 4, the part written is "[000".
                inner = true;
                qxFileWriteText(static_cast<int32_t>(ctx.call.args.at(0)), part.c_str());
                inner = false;
            }
            return c.result;
        });
        hl::TraceLog("first\r\n");
        hl::TraceLog("next\r\n");
        EXPECT_EQ(fake::FileText(kLog), c.text);
    }
}

// Only the start line carries the date and time, taken from the platform clock and padded with
// zeros. The end line carries the result code, sign included.
TEST_F(TraceLogTest, CallStartAndEndLines) {
    fake::PutFile(kLog, "");
    fake::GetState().date = QxDate{2026, 1, 2};
    fake::GetState().time = QxTime{3, 4, 5};
    hl::TraceCallStart("hcSendRequest2");
    hl::TraceCallEnd("hcSendRequest2", -2013);
    EXPECT_EQ(fake::FileText(kLog), kHeader +
                                        "[00000]\t2026/01/02 03:04:05 hcSendRequest2 start\r\n"
                                        "[00000]\thcSendRequest2 end (-2013)\r\n");
}

}  // namespace
